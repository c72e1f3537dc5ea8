-- The Service account; its password is set by whoever runs this, never stored here.
create role zav login;
