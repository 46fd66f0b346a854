ALTER TABLE collection_items ADD COLUMN iterate_dataset INTEGER NOT NULL DEFAULT 0;
