ALTER TABLE endpoints ADD COLUMN request_schema TEXT NOT NULL DEFAULT '';
