DROP TABLE endpoint_datasets;
