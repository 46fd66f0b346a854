-- 1 when the response body was cut at the client's size limit, so the
-- history shows that the stored body is not the whole answer.
ALTER TABLE request_history ADD COLUMN body_truncated INTEGER NOT NULL DEFAULT 0;
