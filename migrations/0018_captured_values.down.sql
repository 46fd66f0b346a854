DROP TABLE captured_values;
