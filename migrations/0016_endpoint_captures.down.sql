DROP INDEX idx_endpoint_captures_lookup;
DROP TABLE endpoint_captures;
