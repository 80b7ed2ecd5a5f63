// The merge of one side's cells into a local row by field clock. Most columns merge on
// their own: the later clock wins. Columns that a table rule (a CHECK over several
// columns) ties together merge as one group: the side whose latest clock among the
// group's columns is later gives every value of the group and its clocks, so a merged
// row always holds a combination one device really wrote and never breaks the rule.
//
// Plain functions over data the caller owns; no database access, no locks.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "storage/tables.hpp"
#include "sync/payload.hpp"
#include "sync/rows.hpp"

namespace vindrel_core::sync {

// Columns of one table that a rule of the schema ties together, as the owning area
// declares them (storage/tables.hpp).
using ColumnGroup = tables::ColumnGroup;

// Equal only as the same kind with the same content: an Int never equals a Real, and a
// NaN equals nothing.
bool same_cell(const Cell& a, const Cell& b);

// One side of a merge: distinct columns of the table with a clock for each.
struct MergeInput {
  std::vector<Column> cells;
  std::map<std::string, std::string> clocks;  // one per column of `cells`
};

struct MergeOutcome {
  std::vector<Column> changed;                // (column, incoming value), in incoming order
  std::map<std::string, std::string> clocks;  // the base's clocks with the incoming winners
  bool base_kept = false;                     // a later base clock kept a value that differs from the incoming one
};

// Merges `incoming` into `base`, a row of `table`. A group whose columns `incoming` does
// not all carry cannot be taken whole, so the base keeps it (and `base_kept` is set when
// a carried value differs).
MergeOutcome merge_cells(const SyncedTable& table, const LocalRow& base, const MergeInput& incoming);

// The row's cells with `changed` put in, and `clocks` as its clock map: the row as the
// merge leaves it.
LocalRow merged_image(const LocalRow& base, const MergeOutcome& outcome);

// Every cell of `row` but the key column, each with its stored or fallback clock.
MergeInput merge_input_of(const LocalRow& row, std::string_view key_column);

}  // namespace vindrel_core::sync
