-- Management database: the companies and which user may see which.
create table schema_name (
    schema_name       character varying(50) primary key,
    firma             character varying(50) not null,
    sediu             character varying(50),
    holding_name      character varying(50),
    da_nu_multi_firma boolean not null default false,
    discontinued      boolean not null default false,
    ip_adr            text,
    ip_adr_interna    text,
    grup              character varying(50)
);

create table utiliz_schema (
    utiliz      character varying(50) not null,
    schema_name character varying(50) not null references schema_name (schema_name)
);

grant select on schema_name, utiliz_schema to zav;
