#include "sync/merge.hpp"

#include <algorithm>
#include <cmath>

namespace vindrel_core::sync {

namespace {

// Each area declares its groups beside its tables, from the CHECKs of its migrations.
const ColumnGroup* group_of(std::string_view table, std::string_view column) {
  for (const tables::Declaration& declaration : tables::declarations()) {
    for (const auto& g : declaration.column_groups) {
      if (g.table == table && std::find(g.columns.begin(), g.columns.end(), column) != g.columns.end()) return &g;
    }
  }
  return nullptr;
}

bool has_column(const SyncedTable& table, std::string_view column) {
  return std::find(table.columns.begin(), table.columns.end(), column) != table.columns.end();
}

bool differs(const LocalRow& base, std::string_view column, const Cell& value) {
  const Cell* local = find_cell(base.cells, column);
  return local == nullptr || !same_cell(*local, value);
}

// The columns merged together: the group of `column`, or the column alone.
std::vector<std::string> unit_of(const SyncedTable& table, const std::string& column) {
  const ColumnGroup* group = group_of(table.name, column);
  if (!group) return {column};
  std::vector<std::string> out;
  for (auto c : group->columns) {
    if (has_column(table, c)) out.emplace_back(c);
  }
  return out;
}

// The incoming clock of a carried column; a missing one (no caller leaves one out) is
// the empty text, which loses to every clock.
const std::string& incoming_clock(const MergeInput& in, const std::string& column) {
  static const std::string kNone;
  auto it = in.clocks.find(column);
  return it != in.clocks.end() ? it->second : kNone;
}

}  // namespace

bool same_cell(const Cell& a, const Cell& b) {
  if (a.index() != b.index()) return false;
  // variant's == compares the held values with their own ==: NaN != NaN for doubles.
  return a == b;
}

MergeOutcome merge_cells(const SyncedTable& table, const LocalRow& base, const MergeInput& incoming) {
  MergeOutcome out;
  out.clocks = base.clocks;
  std::vector<std::string> done;
  for (const auto& [column, value] : incoming.cells) {
    if (std::find(done.begin(), done.end(), column) != done.end()) continue;
    std::vector<std::string> unit = unit_of(table, column);
    done.insert(done.end(), unit.begin(), unit.end());

    bool carried = true;
    bool any_differs = false;
    std::string remote_clock, local_clock;
    for (const auto& c : unit) {
      const Cell* v = find_cell(incoming.cells, c);
      if (!v) {
        carried = false;
        continue;
      }
      if (differs(base, c, *v)) any_differs = true;
      remote_clock = std::max(remote_clock, incoming_clock(incoming, c));
    }
    for (const auto& c : unit) local_clock = std::max(local_clock, column_clock(base, c));

    if (carried && remote_clock > local_clock) {
      for (const auto& c : unit) {
        const Cell& v = *find_cell(incoming.cells, c);
        out.clocks[c] = incoming_clock(incoming, c);
        if (differs(base, c, v)) out.changed.emplace_back(c, v);
      }
    } else if ((!carried || remote_clock < local_clock) && any_differs) {
      out.base_kept = true;
    }
  }
  // The changed columns stand in incoming order, whatever order their groups came in.
  std::vector<Column> ordered;
  for (const auto& [column, value] : incoming.cells) {
    for (auto& ch : out.changed) {
      if (ch.first == column) ordered.push_back(std::move(ch));
    }
  }
  out.changed = std::move(ordered);
  return out;
}

LocalRow merged_image(const LocalRow& base, const MergeOutcome& outcome) {
  LocalRow image = base;
  for (const auto& [column, value] : outcome.changed) {
    for (auto& cell : image.cells) {
      if (cell.first == column) cell.second = value;
    }
  }
  image.clocks = outcome.clocks;
  return image;
}

MergeInput merge_input_of(const LocalRow& row, std::string_view key_column) {
  MergeInput in;
  for (const auto& [column, value] : row.cells) {
    if (column == key_column) continue;
    in.cells.emplace_back(column, value);
    in.clocks[column] = column_clock(row, column);
  }
  return in;
}

}  // namespace vindrel_core::sync
