ALTER TABLE projects DROP COLUMN active_environment_id;
DROP INDEX idx_environments_project;
DROP TABLE environments;
