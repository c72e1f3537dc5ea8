-- Demo companies and who may see them.
insert into schema_name (schema_name, firma, sediu, holding_name, da_nu_multi_firma, discontinued, grup) values
    ('zav_alfa', 'Alfa Distributie SRL', 'Cluj-Napoca', 'Grup Alfa', false, false, 'Nord'),
    ('zav_beta', 'Beta Constructii SA', 'Brasov', 'Grup Alfa', true, false, 'Centru'),
    ('zav_gama', 'Gama Transport SRL', 'Iasi', null, false, true, 'Est');

insert into utiliz_schema (utiliz, schema_name) values
    ('o', 'zav_alfa'), ('o', 'zav_beta'), ('o', 'zav_gama');
