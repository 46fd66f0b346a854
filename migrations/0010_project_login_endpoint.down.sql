ALTER TABLE projects DROP COLUMN login_token_path;
ALTER TABLE projects DROP COLUMN login_endpoint_id;
