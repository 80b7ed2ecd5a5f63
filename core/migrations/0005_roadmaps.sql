-- Roadmaps of milestones, milestones of tasks. A task stays an ordinary task; the roadmap
-- only refers to it. A milestone's dates are computed from its tasks. Arrows are pairs;
-- cycles are refused by the core, not by SQL.
CREATE TABLE roadmaps (
  id             TEXT NOT NULL PRIMARY KEY,
  name           TEXT NOT NULL,
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX roadmaps_order ON roadmaps (sort_key) WHERE deleted_at IS NULL;

-- Position and size are canvas units; the zoom lives in the interface.
CREATE TABLE milestones (
  id             TEXT NOT NULL PRIMARY KEY,
  roadmap_id     TEXT NOT NULL REFERENCES roadmaps (id),
  title          TEXT NOT NULL,
  color          TEXT,
  canvas_x       REAL NOT NULL DEFAULT 0,
  canvas_y       REAL NOT NULL DEFAULT 0,
  canvas_w       REAL NOT NULL DEFAULT 280 CHECK (canvas_w > 0),
  canvas_h       REAL NOT NULL DEFAULT 240 CHECK (canvas_h > 0),
  collapsed      INTEGER NOT NULL DEFAULT 0 CHECK (collapsed IN (0, 1)),
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX milestones_of_roadmap ON milestones (roadmap_id, sort_key) WHERE deleted_at IS NULL;

CREATE TABLE milestone_tasks (
  id             TEXT NOT NULL PRIMARY KEY,
  milestone_id   TEXT NOT NULL REFERENCES milestones (id),
  task_id        TEXT NOT NULL REFERENCES tasks (id),
  sort_key       TEXT NOT NULL,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  UNIQUE (milestone_id, task_id)
);
CREATE INDEX milestone_tasks_of_milestone ON milestone_tasks (milestone_id, sort_key) WHERE deleted_at IS NULL;
CREATE INDEX milestone_tasks_of_task ON milestone_tasks (task_id) WHERE deleted_at IS NULL;

CREATE TABLE milestone_links (
  id                TEXT NOT NULL PRIMARY KEY,
  from_milestone_id TEXT NOT NULL REFERENCES milestones (id),
  to_milestone_id   TEXT NOT NULL REFERENCES milestones (id),
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  deleted_at     INTEGER,
  server_version INTEGER,
  dirty          INTEGER NOT NULL DEFAULT 1 CHECK (dirty IN (0, 1)),
  field_clocks   TEXT NOT NULL DEFAULT '{}',
  CHECK (from_milestone_id <> to_milestone_id),
  UNIQUE (from_milestone_id, to_milestone_id)
);
CREATE INDEX milestone_links_from ON milestone_links (from_milestone_id) WHERE deleted_at IS NULL;
CREATE INDEX milestone_links_to ON milestone_links (to_milestone_id) WHERE deleted_at IS NULL;
