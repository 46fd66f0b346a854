ALTER TABLE endpoints DROP COLUMN request_schema;
