-- The per-endpoint aggregates group by endpoint_id, and the planner walks
-- the endpoint index for that order; without the counted columns in it,
-- every row cost a read of the stored bodies. This index replaces the
-- endpoint index with the same leading columns (the history lookups by
-- endpoint keep their order) plus the columns the aggregates read.
DROP INDEX idx_request_history_endpoint;
CREATE INDEX idx_request_history_endpoint_metrics ON request_history
    (project_id, endpoint_id, created_at DESC, response_status, duration_ms, error, method);
