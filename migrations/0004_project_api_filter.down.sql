ALTER TABLE projects DROP COLUMN api_filter_value;
ALTER TABLE projects DROP COLUMN api_filter_mode;
