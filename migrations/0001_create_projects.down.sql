DROP INDEX IF EXISTS idx_projects_status;
DROP INDEX IF EXISTS idx_projects_framework;
DROP TABLE IF EXISTS projects;
