DROP INDEX IF EXISTS idx_endpoints_path;
DROP INDEX IF EXISTS idx_endpoints_method;
DROP INDEX IF EXISTS idx_endpoints_project;
DROP TABLE IF EXISTS endpoints;
