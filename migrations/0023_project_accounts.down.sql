DROP INDEX idx_project_accounts_default;
DROP INDEX idx_project_accounts_project;
DROP TABLE project_accounts;
