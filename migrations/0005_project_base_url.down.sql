ALTER TABLE projects DROP COLUMN base_url;
