ALTER TABLE projects ADD COLUMN logout_endpoint_id TEXT NOT NULL DEFAULT '';
