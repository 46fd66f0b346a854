DROP INDEX idx_scratch_requests_project;
DROP TABLE scratch_requests;
