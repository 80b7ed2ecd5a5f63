-- Sketches, split into name and scene so an undone rename never rolls back the drawing;
-- image files stored by content hash; attachments of tasks to sketches, runs and notes.
CREATE TABLE sketches (
  id             TEXT NOT NULL PRIMARY KEY,
  name           TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX sketches_live ON sketches (updated_at) WHERE deleted_at IS NULL;

-- One scene per sketch, under the sketch's own id.
CREATE TABLE sketch_scenes (
  id             TEXT NOT NULL PRIMARY KEY REFERENCES sketches (id),
  scene          BLOB NOT NULL,
  thumbnail      TEXT,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);

-- No foreign key on sketch_id: undoing a sketch's creation erases the sketch for good,
-- and images are added without undo steps.
CREATE TABLE sketch_files (
  id             TEXT NOT NULL PRIMARY KEY,
  sketch_id      TEXT NOT NULL,
  file_id        TEXT NOT NULL,
  hash           TEXT NOT NULL,
  path           TEXT NOT NULL,
  mime           TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (sketch_id, file_id)
);
CREATE INDEX sketch_files_of_sketch ON sketch_files (sketch_id) WHERE deleted_at IS NULL;

-- The target lies in one of three tables, so it has no foreign key.
CREATE TABLE attachments (
  id             TEXT NOT NULL PRIMARY KEY,
  task_id        TEXT NOT NULL REFERENCES tasks (id),
  target_type    TEXT NOT NULL CHECK (target_type IN ('sketch', 'run', 'note')),
  target_id      TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (task_id, target_type, target_id)
);
CREATE INDEX attachments_of_task ON attachments (task_id) WHERE deleted_at IS NULL;
CREATE INDEX attachments_of_target ON attachments (target_type, target_id) WHERE deleted_at IS NULL;
