ALTER TABLE endpoints DROP COLUMN token_path_override;
ALTER TABLE endpoints DROP COLUMN auth_role_override;
