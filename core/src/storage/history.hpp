// Undo history: every writing user action is one step of row snapshots taken before
// and after it inside its transaction. Undo writes the "before" rows back, redo the
// "after" rows. The history lives in memory only.
//
// Lock order everywhere: the Core connection lock first, then the history lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "storage/error.hpp"
#include "storage/sql.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::history {

inline constexpr std::size_t kMaxSteps = 200;

// One row of one table at one moment; `row` is absent when the row did not exist.
struct RowSnapshot {
  std::string id;
  std::optional<std::vector<std::pair<std::string, sql::Value>>> row;
  std::string table;  // always one of the program's own table names
};

struct HistoryEntry {
  std::string label;
  std::vector<RowSnapshot> before;
  std::vector<RowSnapshot> after;
};

struct History {
  std::vector<HistoryEntry> undo;  // newest last
  std::vector<HistoryEntry> redo;  // next to redo last
};

struct HistoryLabels {
  std::optional<std::string> undo;
  std::optional<std::string> redo;
};

// A reference to a row: (row id, table name).
using RowRef = std::pair<std::string, std::string>;

Result<std::vector<RowSnapshot>> snapshot_row(sql::Connection& conn, const std::vector<RowRef>& rows);
// Stores one step and announces its tables. The caller holds the connection lock and
// has committed; cannot fail.
void record_step(db::Core& core, std::string label, std::vector<RowSnapshot> before,
                 std::vector<RowSnapshot> after);
std::vector<std::string> touched_tables(const HistoryEntry& entry);
// Writes snapshots back; runs inside the caller's transaction.
Status apply_snapshots(sql::Connection& conn, const std::vector<RowSnapshot>& snapshots);
void clear_history(db::Core& core);

// The commands "undo", "redo" and "history_labels".
Result<std::optional<std::string>> undo(db::Core& core);
Result<std::optional<std::string>> redo(db::Core& core);
HistoryLabels history_labels(db::Core& core);

// Collects the rows one write step touches: touch() snapshots a row the first time it
// is named (so call it before writing that row); finish() takes the "after" snapshots
// of the same rows in the same order. Holds references into itself: not copyable or
// movable.
class Recorder {
 public:
  explicit Recorder(sql::Connection& conn);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  Status touch(std::string_view table, std::string_view id);
  // With `rowids` (one per id), where the caller's own query just found each row: the
  // rows are read there, without a lookup of each key (a row not there is looked up by
  // id after all).
  Status touch_all(std::string_view table, const std::vector<std::string>& ids,
                   std::span<const std::int64_t> rowids = {});
  Status finish();
  // The rowids the rows of `ids` in `table` were read at, in the order of `ids`; none
  // unless every one of them was touched and found.
  std::optional<std::vector<std::int64_t>> rowids_of(std::string_view table, const std::vector<std::string>& ids) const;
  bool empty() const { return before_.empty(); }
  void set_label(std::string label) { label_ = std::move(label); }
  const std::string& label() const { return label_; }
  // The "before" rows taken so far, in touch order.
  const std::vector<RowSnapshot>& before() const { return before_; }
  std::vector<RowSnapshot> take_before();
  std::vector<RowSnapshot> take_after() { return std::move(after_); }

 private:
  // (table, id) of a touched row, looked up without copying either text.
  struct RowKey {
    std::string_view table;
    std::string_view id;
  };
  // The index holds positions in before_ and reads their keys from there.
  struct KeyHash {
    using is_transparent = void;
    const std::vector<RowSnapshot>* rows;
    std::size_t operator()(const RowKey& key) const noexcept;
    std::size_t operator()(std::size_t pos) const noexcept;
  };
  struct KeyEqual {
    using is_transparent = void;
    const std::vector<RowSnapshot>* rows;
    RowKey key(const RowKey& k) const noexcept { return k; }
    RowKey key(std::size_t pos) const noexcept;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      RowKey x = key(a), y = key(b);
      return x.table == y.table && x.id == y.id;
    }
  };
  Status read_new_rows(std::size_t first, bool at_rowids);

  sql::Connection& conn_;
  std::vector<RowSnapshot> before_;
  // The rowid each "before" row was read at, so that finish() finds it without its key.
  std::vector<std::int64_t> rowids_;
  std::unordered_set<std::size_t, KeyHash, KeyEqual> seen_;
  std::vector<RowSnapshot> after_;
  std::string label_;
};

}  // namespace vindrel_core::history
