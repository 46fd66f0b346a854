DROP INDEX idx_request_history_endpoint;
DROP INDEX idx_request_history_project;
DROP TABLE request_history;
