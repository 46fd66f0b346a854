DROP INDEX idx_collection_items_lookup;
DROP INDEX idx_collections_project;
DROP TABLE collection_items;
DROP TABLE collections;
