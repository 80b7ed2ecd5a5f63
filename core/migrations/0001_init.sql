-- Settings: dotted keys with text values. Every synced table carries the common sync
-- columns from the very first migration, before sync itself exists.
CREATE TABLE settings (
  key            TEXT NOT NULL PRIMARY KEY,
  value          TEXT NOT NULL,
  synced         INTEGER NOT NULL DEFAULT 0 CHECK (synced IN (0, 1)),
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX settings_dirty ON settings (dirty) WHERE deleted_at IS NULL;
