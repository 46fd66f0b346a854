ALTER TABLE collection_items DROP COLUMN iterate_dataset;
