ALTER TABLE projects ADD COLUMN login_endpoint_id TEXT NOT NULL DEFAULT '';
ALTER TABLE projects ADD COLUMN login_token_path TEXT NOT NULL DEFAULT '';
