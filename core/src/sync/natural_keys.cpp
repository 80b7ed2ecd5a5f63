#include "sync/natural_keys.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace vindrel_core::sync {

namespace {

// The table's own spelling of a column SQLite reported, or null: SQLite names columns
// as declared, but only names that match the table's list go into statement text.
const std::string* own_column(const SyncedTable& table, std::string_view name) {
  for (const auto& c : table.columns) {
    if (c == name) return &c;
  }
  return nullptr;
}

// The UNIQUE constraints and unique indexes of `table` other than the primary key.
// A partial index is left out: it binds only rows its WHERE clause picks.
Result<std::vector<std::vector<std::string>>> natural_keys_of(sql::Connection& conn, const SyncedTable& table) {
  VC_TRY_ASSIGN(auto list, conn.prepare(fmt::format("PRAGMA main.index_list({})", quote_name(table.name))));
  std::vector<std::string> index_names;
  for (;;) {
    VC_TRY_ASSIGN(bool row, list.step());
    if (!row) break;
    // seq, name, unique, origin ('c', 'u' or 'pk'), partial
    VC_TRY_ASSIGN(auto origin, list.column_text(3));
    if (list.column_int64(2) == 0 || origin == "pk" || list.column_int64(4) != 0) continue;
    VC_TRY_ASSIGN(auto name, list.column_text(1));
    index_names.push_back(std::move(name));
  }
  std::vector<std::vector<std::string>> out;
  for (const auto& index : index_names) {
    VC_TRY_ASSIGN(auto info, conn.prepare(fmt::format("PRAGMA main.index_info({})", quote_name(index))));
    std::vector<std::string> columns;
    bool usable = true;
    for (;;) {
      VC_TRY_ASSIGN(bool row, info.step());
      if (!row) break;
      // seqno, cid, name; an expression column has no name
      auto name = info.column_opt_text(2);
      const std::string* own = name && *name ? own_column(table, **name) : nullptr;
      if (!own) {
        usable = false;
        continue;
      }
      columns.push_back(*own);
    }
    if (usable && !columns.empty()) out.push_back(std::move(columns));
  }
  return out;
}

}  // namespace

Result<SchemaLinks> read_schema_links(sql::Connection& conn, std::span<const SyncedTable> tables) {
  SchemaLinks links;
  for (const auto& table : tables) {
    VC_TRY_ASSIGN(links[table.name].natural_keys, natural_keys_of(conn, table));
  }
  for (const auto& from : tables) {
    VC_TRY_ASSIGN(auto fks, conn.prepare(fmt::format("PRAGMA main.foreign_key_list({})", quote_name(from.name))));
    struct KeyPart {
      std::int64_t id;
      std::string table, column;
      std::optional<std::string> to;
    };
    std::vector<KeyPart> parts;
    for (;;) {
      VC_TRY_ASSIGN(bool row, fks.step());
      if (!row) break;
      // id, seq, table, from, to, ...
      KeyPart part{fks.column_int64(0), {}, {}, {}};
      VC_TRY_ASSIGN(part.table, fks.column_text(2));
      VC_TRY_ASSIGN(part.column, fks.column_text(3));
      VC_TRY_ASSIGN(part.to, fks.column_opt_text(4));
      parts.push_back(std::move(part));
    }
    for (const auto& part : parts) {
      // A key over several columns never points at a one-column primary key.
      auto same_key = [&](const KeyPart& p) { return p.id == part.id; };
      if (std::count_if(parts.begin(), parts.end(), same_key) != 1) continue;
      const SyncedTable* target = find_table(tables, part.table);
      const std::string* column = own_column(from, part.column);
      if (!target || !column) continue;
      // No "to" column means the target's primary key.
      if (part.to && *part.to != target->pk) continue;
      links[target->name].referenced_by.push_back(Reference{&from, *column});
    }
  }
  return links;
}

}  // namespace vindrel_core::sync
