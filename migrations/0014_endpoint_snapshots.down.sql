DROP INDEX idx_endpoint_snapshots_project;
DROP TABLE endpoint_snapshots;
