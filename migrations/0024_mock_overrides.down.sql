DROP INDEX idx_mock_overrides_project;
DROP TABLE mock_overrides;
