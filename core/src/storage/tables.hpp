// The tables of the schema, each declared once by the area that owns it: the change
// kind its writes announce and the columns a multi-column CHECK of the schema ties
// together. The engines (change notices, the sync merge) read these declarations; no
// shared layer lists a feature's tables.
//
// An area declares its tables in its own tables.cpp with a namespace-scope
// `Registration`; the build links each of those files whole, so every declaration is in
// before main. The registry is only read afterwards, from any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "storage/events.hpp"

namespace vindrel_core::tables {

struct Table {
  std::string_view name;
  events::ChangeKind kind;
};

// Columns of one table that a rule of the schema (a CHECK over several columns) ties
// together: each connected set of such columns, the primary key left out (it never
// changes). storage/tables_test.cpp holds every group to the schema's CHECKs.
struct ColumnGroup {
  std::string_view table;
  std::span<const std::string_view> columns;
};

struct Declaration {
  std::string_view area;
  std::span<const Table> tables;
  std::span<const ColumnGroup> column_groups;
};

// Adds a copy of `declaration`, whose tables and groups must outlive the process
// (constants of the area's file).
class Registration {
 public:
  explicit Registration(const Declaration& declaration);
};

// Every registered declaration, in registration order.
std::span<const Declaration> declarations();
// The declared table of that exact name, or null.
const Table* find_table(std::string_view name);
// Every group of every declaration.
std::vector<ColumnGroup> column_groups();

}  // namespace vindrel_core::tables
