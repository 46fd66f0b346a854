DROP INDEX idx_request_history_endpoint_metrics;
CREATE INDEX idx_request_history_endpoint ON request_history (project_id, endpoint_id, created_at DESC);
