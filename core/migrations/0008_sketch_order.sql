-- Manual order of the sketch catalogue. Existing sketches keep the default order, the
-- last changed first; "a" + six digits + "V" is a valid key (it may not end in "0").
ALTER TABLE sketches ADD COLUMN sort_key TEXT NOT NULL DEFAULT '';

UPDATE sketches SET sort_key = (
  SELECT 'a' || printf('%06d', ranked.n) || 'V'
  FROM (
    SELECT s.id AS id,
           row_number() OVER (
             ORDER BY max(s.updated_at, coalesce(sc.updated_at, 0)) DESC, s.id DESC
           ) AS n
    FROM sketches AS s
    LEFT JOIN sketch_scenes AS sc ON sc.id = s.id
  ) AS ranked
  WHERE ranked.id = sketches.id
);

CREATE INDEX sketches_order ON sketches (sort_key) WHERE deleted_at IS NULL;
