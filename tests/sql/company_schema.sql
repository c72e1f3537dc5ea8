-- Company database: operators, their menus and the two functions the program calls.
create table emitent (
    emitent             character varying(100) primary key,
    operator_parola     character varying(20),
    operator_parola_sha text
);

create table emitent_menuzav (
    emitent   character varying(100) not null,
    aplicatie character varying(50) not null
);

-- What o_login answers: one row steers all four outcomes (and NULLs).
create table login_outcome (
    danusuperlogin boolean,
    loged_in       boolean,
    log_err        text,
    nrzile         integer
);
insert into login_outcome values (false, true, null, null);

-- Every call of o_login, so that a test can tell whether it ran (no password is kept, only
-- whether the password sent is the one the digest sent was made from).
create table login_calls (
    id              bigserial primary key,
    pemitent        text,
    pparolasha      text,
    pparola_matches boolean
);

create function o_login(pemitent text, pparola text, pparolasha text,
                        out danusuperlogin boolean, out loged_in boolean,
                        out log_err text, out nrzileramasevalabilitateparola integer)
language plpgsql security definer as $$
begin
    insert into login_calls (pemitent, pparolasha, pparola_matches)
    values (pemitent, pparolasha, encode(sha256(convert_to(pparola, 'UTF8')), 'hex') = pparolasha);
    select o.danusuperlogin, o.loged_in, o.log_err, o.nrzile
      into danusuperlogin, loged_in, log_err, nrzileramasevalabilitateparola
      from login_outcome o limit 1;
end $$;

-- Every rate document received, as xml; a switch makes the function fail.
create table curs_bnr_primit (
    id       bigserial primary key,
    document xml not null,
    primit   timestamptz not null default now()
);
create table curs_bnr_control (fail boolean not null);
insert into curs_bnr_control values (false);

create function o_preluare_curs_bnr(pfisierxml text) returns void
language plpgsql security definer as $$
begin
    if (select fail from curs_bnr_control limit 1) then
        raise exception 'documentul de curs nu a fost acceptat';
    end if;
    insert into curs_bnr_primit (document) values (pfisierxml::xml);
end $$;

grant select, update on emitent to zav;
grant select on emitent_menuzav to zav;
grant execute on function o_login(text, text, text) to zav;
grant execute on function o_preluare_curs_bnr(text) to zav;
