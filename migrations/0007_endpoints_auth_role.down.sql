ALTER TABLE endpoints DROP COLUMN auth_hint;
ALTER TABLE endpoints DROP COLUMN auth_role;
