DROP TABLE project_auth;
