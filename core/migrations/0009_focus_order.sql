-- Manual order of the day's focus sessions: "a" + seven digits + "V", newest first.
ALTER TABLE focus_sessions ADD COLUMN sort_key TEXT NOT NULL DEFAULT '';

UPDATE focus_sessions SET sort_key = (
  SELECT 'a' || printf('%07d', ranked.n) || 'V'
  FROM (
    SELECT id, row_number() OVER (ORDER BY started_at DESC, id DESC) AS n
    FROM focus_sessions
  ) AS ranked
  WHERE ranked.id = focus_sessions.id
);

CREATE INDEX focus_sessions_order ON focus_sessions (sort_key) WHERE deleted_at IS NULL;
