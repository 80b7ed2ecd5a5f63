-- Sync bookkeeping: this device's knowledge of what already lies on the server. These
-- tables are not synced themselves and carry none of the common columns.

-- Which row a server record stands for; the record id is an HMAC of table and key.
CREATE TABLE sync_records (
  record_id TEXT NOT NULL PRIMARY KEY,
  tbl       TEXT NOT NULL,
  pk        TEXT NOT NULL,
  UNIQUE (tbl, pk)
);

-- Rows the server knew that vanished for good; a tombstone must still be sent.
CREATE TABLE sync_tombstones (
  tbl          TEXT NOT NULL,
  pk           TEXT NOT NULL,
  base_version INTEGER NOT NULL,
  PRIMARY KEY (tbl, pk)
);

-- Sketch images already uploaded; the file id is an HMAC of the image's hash.
CREATE TABLE sync_files (
  hash    TEXT NOT NULL PRIMARY KEY,
  file_id TEXT NOT NULL UNIQUE
);
