-- Checklist templates and runs, notes and tags. Run items copy the item text and section
-- title, so editing a template never changes past runs. Note tags are a parsed index of
-- the text, which stays the source of truth.
CREATE TABLE templates (
  id             TEXT NOT NULL PRIMARY KEY,
  name           TEXT NOT NULL,
  description    TEXT,
  color          TEXT,
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX templates_order ON templates (sort_key) WHERE deleted_at IS NULL;

CREATE TABLE template_sections (
  id             TEXT NOT NULL PRIMARY KEY,
  template_id    TEXT NOT NULL REFERENCES templates (id),
  title          TEXT NOT NULL,
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX template_sections_of_template ON template_sections (template_id, sort_key) WHERE deleted_at IS NULL;

CREATE TABLE template_items (
  id             TEXT NOT NULL PRIMARY KEY,
  template_id    TEXT NOT NULL REFERENCES templates (id),
  section_id     TEXT REFERENCES template_sections (id),
  text           TEXT NOT NULL,
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX template_items_of_template ON template_items (template_id, sort_key) WHERE deleted_at IS NULL;

CREATE TABLE template_runs (
  id             TEXT NOT NULL PRIMARY KEY,
  template_id    TEXT NOT NULL REFERENCES templates (id),
  name           TEXT,
  run_date       TEXT NOT NULL CHECK (run_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  finished_at    INTEGER,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX template_runs_of_template ON template_runs (template_id, run_date) WHERE deleted_at IS NULL;

CREATE TABLE run_items (
  id             TEXT NOT NULL PRIMARY KEY,
  run_id         TEXT NOT NULL REFERENCES template_runs (id),
  section_title  TEXT,
  text           TEXT NOT NULL,
  checked        INTEGER NOT NULL DEFAULT 0 CHECK (checked IN (0, 1)),
  is_extra       INTEGER NOT NULL DEFAULT 0 CHECK (is_extra IN (0, 1)),
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX run_items_of_run ON run_items (run_id, sort_key) WHERE deleted_at IS NULL;

CREATE TABLE notes (
  id             TEXT NOT NULL PRIMARY KEY,
  text           TEXT NOT NULL,
  pinned         INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1)),
  color          TEXT,
  task_id        TEXT REFERENCES tasks (id),
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX notes_feed ON notes (created_at) WHERE deleted_at IS NULL;

-- Names are stored without "#" and lower-cased by the core.
CREATE TABLE tags (
  id             TEXT NOT NULL PRIMARY KEY,
  name           TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (name)
);

CREATE TABLE note_tags (
  id             TEXT NOT NULL PRIMARY KEY,
  note_id        TEXT NOT NULL REFERENCES notes (id),
  tag_id         TEXT NOT NULL REFERENCES tags (id),
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (note_id, tag_id)
);
CREATE INDEX note_tags_of_note ON note_tags (note_id) WHERE deleted_at IS NULL;
CREATE INDEX note_tags_of_tag ON note_tags (tag_id) WHERE deleted_at IS NULL;
