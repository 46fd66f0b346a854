DROP TABLE collection_runs;
