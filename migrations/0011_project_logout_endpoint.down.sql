ALTER TABLE projects DROP COLUMN logout_endpoint_id;
