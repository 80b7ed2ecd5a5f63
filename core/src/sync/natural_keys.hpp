// What the schema says about how synced rows meet: the UNIQUE constraints besides the
// primary key (a task's one recurrence, one entry per habit and day, one tag per name,
// ...) and the foreign keys of synced tables that point at a table's primary key. Read
// from the database itself (PRAGMA index_list, index_info, foreign_key_list), so a new
// migration's constraints are covered without a list to keep.
//
// Functions take a Connection whose lock the caller holds.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

// A column of `from` whose foreign key points at the primary key of the table it is
// listed under.
struct Reference {
  const SyncedTable* from = nullptr;
  std::string column;
};

struct TableLinks {
  // The column sets of the table's UNIQUE constraints, the primary key left out.
  std::vector<std::vector<std::string>> natural_keys;
  // Every reference of a synced table to this table's primary key.
  std::vector<Reference> referenced_by;
};

// Keyed by table name; one entry per synced table. Column names are the tables' own
// (the strings of `tables`), so they may go into statement text.
using SchemaLinks = std::map<std::string, TableLinks, std::less<>>;

Result<SchemaLinks> read_schema_links(sql::Connection& conn, std::span<const SyncedTable> tables);

}  // namespace vindrel_core::sync
