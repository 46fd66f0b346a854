CREATE TABLE IF NOT EXISTS projects (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    framework TEXT NOT NULL,
    framework_version TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'disconnected',
    created_at DATETIME NOT NULL,
    updated_at DATETIME NOT NULL,
    last_synced_at DATETIME
);

CREATE INDEX IF NOT EXISTS idx_projects_framework ON projects (framework);
CREATE INDEX IF NOT EXISTS idx_projects_status ON projects (status);
