-- Covers every column the dashboard aggregates read, so counting a
-- project's history never loads the stored request and response bodies.
CREATE INDEX idx_request_history_metrics ON request_history
    (project_id, created_at, endpoint_id, method, response_status, duration_ms, error);
