-- Adds the status 'doing' and four importance levels. SQLite cannot change a CHECK in
-- place, so tasks and occurrence_status are rebuilt; every row keeps its values.
PRAGMA defer_foreign_keys = ON;

CREATE TABLE tasks_new (
  id               TEXT NOT NULL PRIMARY KEY,
  title            TEXT NOT NULL,
  description      TEXT,
  status           TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'doing', 'done')),
  importance       INTEGER NOT NULL DEFAULT 0 CHECK (importance BETWEEN 0 AND 4),
  color            TEXT,
  all_day          INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0, 1)),
  start_at         INTEGER,
  end_at           INTEGER,
  start_date       TEXT CHECK (start_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  end_date         TEXT CHECK (end_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  completed_at     INTEGER,
  show_in_calendar INTEGER NOT NULL DEFAULT 0 CHECK (show_in_calendar IN (0, 1)),
  folder_id        TEXT REFERENCES folders (id),
  parent_id        TEXT REFERENCES tasks_new (id),
  sort_key         TEXT NOT NULL,
  created_at       INTEGER NOT NULL,
  updated_at       INTEGER NOT NULL,
  deleted_at       INTEGER,
  server_version   INTEGER,
  dirty            INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks     TEXT NOT NULL DEFAULT '{}',
  CHECK (id <> parent_id),
  CHECK (start_at IS NULL OR end_at IS NOT NULL),
  CHECK (start_date IS NULL OR end_date IS NOT NULL),
  CHECK (start_at IS NULL OR end_at IS NULL OR start_at <= end_at),
  CHECK (start_date IS NULL OR end_date IS NULL OR start_date <= end_date),
  CHECK (all_day = 1 OR (start_date IS NULL AND end_date IS NULL)),
  CHECK (all_day = 0 OR (start_at IS NULL AND end_at IS NULL)),
  CHECK ((status = 'done') = (completed_at IS NOT NULL))
);
INSERT INTO tasks_new SELECT * FROM tasks;
DROP TABLE tasks;
-- The rename carries the self-reference and the other tables' references over.
ALTER TABLE tasks_new RENAME TO tasks;
CREATE INDEX tasks_folder ON tasks (folder_id, sort_key) WHERE deleted_at IS NULL;
CREATE INDEX tasks_parent ON tasks (parent_id, sort_key) WHERE deleted_at IS NULL;
CREATE INDEX tasks_window ON tasks (end_at, start_at) WHERE deleted_at IS NULL;
CREATE INDEX tasks_window_days ON tasks (end_date, start_date) WHERE deleted_at IS NULL;
CREATE INDEX tasks_status ON tasks (status) WHERE deleted_at IS NULL;

CREATE TABLE occurrence_status_new (
  id              TEXT NOT NULL PRIMARY KEY,
  task_id         TEXT NOT NULL REFERENCES tasks (id),
  occurrence_date TEXT NOT NULL CHECK (occurrence_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  status          TEXT NOT NULL CHECK (status IN ('open', 'doing', 'done')),
  completed_at    INTEGER,
  created_at      INTEGER NOT NULL,
  updated_at      INTEGER NOT NULL,
  deleted_at      INTEGER,
  server_version  INTEGER,
  dirty           INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks    TEXT NOT NULL DEFAULT '{}',
  UNIQUE (task_id, occurrence_date),
  CHECK ((status = 'done') = (completed_at IS NOT NULL))
);
INSERT INTO occurrence_status_new SELECT * FROM occurrence_status;
DROP TABLE occurrence_status;
ALTER TABLE occurrence_status_new RENAME TO occurrence_status;
