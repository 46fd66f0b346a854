-- How many history rows each project holds, kept by triggers in the same
-- transaction as every insert and delete (cascades from a deleted project
-- included), so that trimming a project to its newest entries after each
-- request walks only the rows it removes instead of counting them all.
CREATE TABLE request_history_counts (
    project_id TEXT PRIMARY KEY,
    n INTEGER NOT NULL
) WITHOUT ROWID;

INSERT INTO request_history_counts (project_id, n)
    SELECT project_id, count(*) FROM request_history GROUP BY project_id;

CREATE TRIGGER request_history_counted_insert AFTER INSERT ON request_history
BEGIN
    INSERT INTO request_history_counts (project_id, n) VALUES (NEW.project_id, 1)
        ON CONFLICT (project_id) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER request_history_counted_delete AFTER DELETE ON request_history
BEGIN
    UPDATE request_history_counts SET n = n - 1 WHERE project_id = OLD.project_id;
END;

CREATE TRIGGER request_history_counted_move AFTER UPDATE OF project_id ON request_history
    WHEN NEW.project_id IS NOT OLD.project_id
BEGIN
    UPDATE request_history_counts SET n = n - 1 WHERE project_id = OLD.project_id;
    INSERT INTO request_history_counts (project_id, n) VALUES (NEW.project_id, 1)
        ON CONFLICT (project_id) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER request_history_counts_of_deleted_project AFTER DELETE ON projects
BEGIN
    DELETE FROM request_history_counts WHERE project_id = OLD.id;
END;
