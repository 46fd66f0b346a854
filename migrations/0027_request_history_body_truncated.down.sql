ALTER TABLE request_history DROP COLUMN body_truncated;
