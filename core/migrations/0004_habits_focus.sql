-- Habits with day entries, and focus sessions. A day entry is a row of its own: "no
-- entry" and an entry of 0 differ. A session's duration is computed, never stored; a
-- running session has no end and survives a restart.
CREATE TABLE habits (
  id             TEXT NOT NULL PRIMARY KEY,
  name           TEXT NOT NULL,
  description    TEXT,
  kind           TEXT NOT NULL CHECK (kind IN ('bool', 'number')),
  target         REAL,
  direction      TEXT NOT NULL DEFAULT 'at_least' CHECK (direction IN ('at_least', 'at_most')),
  unit           TEXT,
  color          TEXT,
  rrule          TEXT NOT NULL DEFAULT 'FREQ=DAILY',
  started_on     TEXT NOT NULL CHECK (started_on GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  archived       INTEGER NOT NULL DEFAULT 0 CHECK (archived IN (0, 1)),
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  CHECK ((kind = 'number') = (target IS NOT NULL))
);
CREATE INDEX habits_order ON habits (archived, sort_key) WHERE deleted_at IS NULL;

CREATE TABLE habit_entries (
  id             TEXT NOT NULL PRIMARY KEY,
  habit_id       TEXT NOT NULL REFERENCES habits (id),
  day            TEXT NOT NULL CHECK (day GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  value          REAL NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (habit_id, day)
);
CREATE INDEX habit_entries_day ON habit_entries (day) WHERE deleted_at IS NULL;

CREATE TABLE focus_sessions (
  id             TEXT NOT NULL PRIMARY KEY,
  kind           TEXT NOT NULL DEFAULT 'focus' CHECK (kind IN ('focus', 'meditation')),
  started_at     INTEGER NOT NULL,
  ended_at       INTEGER,
  paused_ms      INTEGER NOT NULL DEFAULT 0 CHECK (paused_ms >= 0),
  paused_at      INTEGER,
  task_id        TEXT REFERENCES tasks (id),
  note           TEXT,
  target_ms      INTEGER,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  CHECK (ended_at IS NULL OR ended_at >= started_at),
  CHECK (ended_at IS NULL OR paused_at IS NULL),
  CHECK (ended_at IS NULL OR paused_ms <= ended_at - started_at),
  CHECK (kind <> 'meditation' OR task_id IS NULL),
  CHECK (kind = 'meditation' OR target_ms IS NULL)
);
CREATE INDEX focus_window ON focus_sessions (started_at) WHERE deleted_at IS NULL;
CREATE INDEX focus_task ON focus_sessions (task_id) WHERE deleted_at IS NULL;
