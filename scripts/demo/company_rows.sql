-- Demo operators (passwords: maria -> "maria123", ion -> "ion123") and their menus.
-- :'greeting_days' is the validity the demo o_login announces; empty for none.
insert into emitent (emitent, operator_parola, operator_parola_sha) values
    ('maria', null, encode(sha256(convert_to('maria123', 'UTF8')), 'hex')),
    ('ion', null, encode(sha256(convert_to('ion123', 'UTF8')), 'hex'));

insert into emitent_menuzav (emitent, aplicatie) values
    ('maria', 'Orvel Tamis'), ('maria', 'Bremos'), ('maria', 'Quoral Dravik'), ('maria', 'Vorm'),
    ('ion', 'Pelvan'), ('ion', 'Tosken'), ('ion', 'Ilsatorum');

delete from login_outcome;
insert into login_outcome values (nullif(:'greeting_days', '') is not null, true, null, nullif(:'greeting_days', '')::integer);
