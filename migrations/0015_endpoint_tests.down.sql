ALTER TABLE request_history DROP COLUMN test_results_json;
DROP INDEX idx_endpoint_tests_lookup;
DROP TABLE endpoint_tests;
