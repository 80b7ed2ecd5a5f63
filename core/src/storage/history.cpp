#include "storage/history.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "storage/events.hpp"

namespace vindrel_core::history {

namespace {

// Columns that the sync capture owns; writing back leaves them to the triggers.
bool is_sync_column(std::string_view name) {
  return name == "id" || name == "dirty" || name == "field_clocks" || name == "server_version";
}

Status write_back(sql::Connection& conn, const RowSnapshot& snapshot) {
  std::string table = sql::quote_ident(snapshot.table);
  if (!snapshot.row) {
    VC_TRY_ASSIGN(auto del, conn.cached(fmt::format("DELETE FROM {} WHERE id = ?1", table)));
    VC_TRY(del.bind(1, snapshot.id));
    return del.run();
  }
  const auto& columns = *snapshot.row;
  std::string assignments;
  int n = 0;
  for (const auto& [name, value] : columns) {
    if (is_sync_column(name)) continue;
    if (n > 0) assignments += ", ";
    assignments += fmt::format("{} = ?{}", sql::quote_ident(name), ++n);
  }
  if (n > 0) {
    VC_TRY_ASSIGN(auto update, conn.cached(fmt::format("UPDATE {} SET {} WHERE id = ?{}", table, assignments, n + 1)));
    int index = 0;
    for (const auto& [name, value] : columns) {
      if (is_sync_column(name)) continue;
      VC_TRY(update.bind(++index, value));
    }
    VC_TRY(update.bind(n + 1, snapshot.id));
    VC_TRY(update.run());
    if (conn.changes() > 0) return {};
  }
  // The row is gone (its creation was undone): put the whole row back.
  std::string names;
  std::string params;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      names += ", ";
      params += ", ";
    }
    names += sql::quote_ident(columns[i].first);
    params += fmt::format("?{}", i + 1);
  }
  VC_TRY_ASSIGN(auto insert, conn.cached(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, params)));
  for (std::size_t i = 0; i < columns.size(); ++i) VC_TRY(insert.bind(static_cast<int>(i + 1), columns[i].second));
  return insert.run();
}

// A snapshot whose row was not read, or is not there.
constexpr std::int64_t kNoRowid = std::numeric_limits<std::int64_t>::min();

// Reads the rows of a statement that gives a snapshot's position in `out`, the row's
// rowid and then the table's columns. With `check_id`, a row whose id is not its
// snapshot's is dropped again, so the snapshot stays absent.
Status read_rows_into(sql::Statement& stmt, std::span<RowSnapshot> out, std::span<std::int64_t> rowids,
                      bool check_id) {
  constexpr int kFirst = 2;
  const int count = stmt.column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count - kFirst));
  for (int i = kFirst; i < count; ++i) names.push_back(stmt.column_name(i));
  const auto id_at = static_cast<std::size_t>(std::find(names.begin(), names.end(), "id") - names.begin());
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    auto slot = static_cast<std::size_t>(stmt.column_int64(0));
    if (slot >= out.size()) continue;
    auto& columns = out[slot].row.emplace();
    columns.reserve(names.size());
    for (int i = kFirst; i < count; ++i) {
      auto& column = columns.emplace_back(std::piecewise_construct,
                                          std::forward_as_tuple(names[static_cast<std::size_t>(i - kFirst)]),
                                          std::forward_as_tuple());
      stmt.column_value_to(i, column.second);
    }
    if (check_id) {
      const auto* id = id_at < columns.size() ? std::get_if<std::string>(&columns[id_at].second) : nullptr;
      if (id == nullptr || *id != out[slot].id) {
        out[slot].row.reset();
        continue;
      }
    }
    if (!rowids.empty()) rowids[slot] = stmt.column_int64(1);
  }
}

// Calls `body(table, run, first)` for each run of consecutive snapshots of one table,
// `first` being the run's position in `out`.
template <class Body>
Status for_each_run(std::span<RowSnapshot> out, Body body) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = start + 1;
    while (end < out.size() && out[end].table == out[start].table) ++end;
    VC_TRY(body(sql::quote_ident(out[start].table), out.subspan(start, end - start), start));
    start = end;
  }
  return {};
}

// Fills the rows of snapshots whose ids and tables are set and whose rows are absent;
// a row that does not exist stays absent. Consecutive snapshots of one table are read
// with one query, which hands back each row with its position in the id list, so
// no id needs matching here. Where `rowids` is given (as long as `out`), it receives
// each row's rowid.
Status read_snapshots(sql::Connection& conn, std::span<RowSnapshot> out, std::span<std::int64_t> rowids = {}) {
  return for_each_run(out, [&](const std::string& table, std::span<RowSnapshot> run, std::size_t first) -> Status {
    std::span<std::int64_t> run_rowids = rowids.empty() ? rowids : rowids.subspan(first, run.size());
    if (run.size() == 1) {
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT 0, rowid, * FROM {} WHERE id = ?1", table)));
      VC_TRY(stmt.bind(1, run.front().id));
      return read_rows_into(stmt, run, run_rowids, false);
    }
    std::vector<std::string> ids;
    ids.reserve(run.size());
    for (const auto& snapshot : run) ids.push_back(snapshot.id);
    // CROSS JOIN keeps the id list as the outer loop: one key lookup per id.
    VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format(
                                 "SELECT p.key, t.rowid, t.* FROM json_each(?1) AS p CROSS JOIN {} AS t ON t.id = p.value",
                                 table)));
    VC_TRY(stmt.bind(1, db::json_text_array(ids)));
    return read_rows_into(stmt, run, run_rowids, false);
  });
}

// As read_snapshots, for rows read before at `rowids` (kNoRowid where not): found by
// rowid, which spares the lookup of each key in the key's index (for the "after" rows
// of a bulk delete of 100 notes about 95,000 of 740,000 instructions). A rowid that no
// longer holds the snapshot's row (deleted, or deleted and inserted again) is passed
// over, and such rows, like those never read, are then looked up by id; `rowids` then
// receives where they were found.
Status read_snapshots_at(sql::Connection& conn, std::span<RowSnapshot> out, std::span<std::int64_t> rowids) {
  VC_TRY(for_each_run(out, [&](const std::string& table, std::span<RowSnapshot> run, std::size_t first) -> Status {
    if (run.size() == 1) {
      if (rowids[first] == kNoRowid) return {};
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT 0, rowid, * FROM {} WHERE rowid = ?1", table)));
      VC_TRY(stmt.bind(1, rowids[first]));
      return read_rows_into(stmt, run, {}, true);
    }
    std::string list = "[";
    bool any = false;
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::int64_t rowid = rowids[first + i];
      if (i > 0) list += ',';
      list += rowid == kNoRowid ? std::string("null") : std::to_string(rowid);
      any = any || rowid != kNoRowid;
    }
    if (!any) return {};
    list += ']';
    VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format(
                                 "SELECT p.key, t.rowid, t.* FROM json_each(?1) AS p CROSS JOIN {} AS t ON t.rowid = p.value",
                                 table)));
    VC_TRY(stmt.bind(1, std::string_view(list)));
    return read_rows_into(stmt, run, {}, true);
  }));
  std::vector<std::size_t> missed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i].row) missed.push_back(i);
  }
  if (missed.empty()) return {};
  std::vector<RowSnapshot> by_id;
  by_id.reserve(missed.size());
  for (std::size_t i : missed) by_id.push_back(RowSnapshot{out[i].id, std::nullopt, out[i].table});
  std::vector<std::int64_t> found(missed.size(), kNoRowid);
  VC_TRY(read_snapshots(conn, by_id, found));
  for (std::size_t k = 0; k < missed.size(); ++k) {
    out[missed[k]].row = std::move(by_id[k].row);
    rowids[missed[k]] = found[k];
  }
  return {};
}

enum class Side { Undo, Redo };

Result<std::optional<std::string>> move_step(db::Core& core, Side side) {
  // Connection lock before history lock, the order every writer uses.
  auto locked = core.lock();
  auto history_lock = core.lock_history();
  History& history = core.history_unlocked();
  auto& from = side == Side::Undo ? history.undo : history.redo;
  auto& to = side == Side::Undo ? history.redo : history.undo;
  if (from.empty()) return std::optional<std::string>();
  HistoryEntry entry = std::move(from.back());
  from.pop_back();
  {
    // A failure drops the entry: it is on neither list afterwards.
    VC_TRY_ASSIGN(auto tx, db::Transaction::begin(locked.conn()));
    VC_TRY(apply_snapshots(locked.conn(), side == Side::Undo ? entry.before : entry.after));
    VC_TRY(tx.commit());
  }
  std::vector<std::string> tables = touched_tables(entry);
  std::string label = entry.label;
  to.push_back(std::move(entry));
  history_lock.unlock();
  events::notify_tables(core, tables);
  return std::optional<std::string>(std::move(label));
}

}  // namespace

Result<std::vector<RowSnapshot>> snapshot_row(sql::Connection& conn, const std::vector<RowRef>& rows) {
  std::vector<RowSnapshot> out;
  out.reserve(rows.size());
  for (const auto& [id, table] : rows) out.push_back(RowSnapshot{id, std::nullopt, table});
  VC_TRY(read_snapshots(conn, out));
  return out;
}

std::vector<std::string> touched_tables(const HistoryEntry& entry) {
  std::vector<std::string> tables;
  // Snapshots come in runs of one table; only a run's first name is worth keeping.
  for (const auto* side : {&entry.before, &entry.after}) {
    for (const auto& s : *side) {
      if (tables.empty() || tables.back() != s.table) tables.push_back(s.table);
    }
  }
  std::sort(tables.begin(), tables.end());
  tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
  return tables;
}

void record_step(db::Core& core, std::string label, std::vector<RowSnapshot> before, std::vector<RowSnapshot> after) {
  HistoryEntry entry{std::move(label), std::move(before), std::move(after)};
  std::vector<std::string> tables = touched_tables(entry);
  {
    auto history_lock = core.lock_history();
    History& history = core.history_unlocked();
    history.redo.clear();
    history.undo.push_back(std::move(entry));
    if (history.undo.size() > kMaxSteps) history.undo.erase(history.undo.begin());
  }
  events::notify_tables(core, tables);
}

Status apply_snapshots(sql::Connection& conn, const std::vector<RowSnapshot>& snapshots) {
  // Foreign keys wait for COMMIT, so the order of the snapshots does not matter to them.
  VC_TRY(conn.exec("PRAGMA defer_foreign_keys = 1"));
  for (const auto& snapshot : snapshots) VC_TRY(write_back(conn, snapshot));
  return {};
}

void clear_history(db::Core& core) {
  auto history_lock = core.lock_history();
  core.history_unlocked() = History{};
}

Result<std::optional<std::string>> undo(db::Core& core) { return move_step(core, Side::Undo); }
Result<std::optional<std::string>> redo(db::Core& core) { return move_step(core, Side::Redo); }

HistoryLabels history_labels(db::Core& core) {
  auto history_lock = core.lock_history();
  const History& history = core.history_unlocked();
  HistoryLabels labels;
  if (!history.undo.empty()) labels.undo = history.undo.back().label;
  if (!history.redo.empty()) labels.redo = history.redo.back().label;
  return labels;
}

Recorder::Recorder(sql::Connection& conn)
    : conn_(conn), seen_(0, KeyHash{&before_}, KeyEqual{&before_}) {}

std::size_t Recorder::KeyHash::operator()(const RowKey& key) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(key.id);
  return h ^ (std::hash<std::string_view>{}(key.table) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::size_t Recorder::KeyHash::operator()(std::size_t pos) const noexcept {
  const RowSnapshot& s = (*rows)[pos];
  return (*this)(RowKey{s.table, s.id});
}

Recorder::RowKey Recorder::KeyEqual::key(std::size_t pos) const noexcept {
  const RowSnapshot& s = (*rows)[pos];
  return RowKey{s.table, s.id};
}

// Reads the rows of before_[first..], by the rowids already in rowids_ where `at_rowids`;
// on failure they are forgotten again, so a later touch of the same rows reads them afresh.
Status Recorder::read_new_rows(std::size_t first, bool at_rowids) {
  rowids_.resize(before_.size(), kNoRowid);
  std::span<RowSnapshot> rows = std::span<RowSnapshot>(before_).subspan(first);
  std::span<std::int64_t> rowids = std::span<std::int64_t>(rowids_).subspan(first);
  Status read = at_rowids ? read_snapshots_at(conn_, rows, rowids) : read_snapshots(conn_, rows, rowids);
  if (!read) {
    for (std::size_t pos = first; pos < before_.size(); ++pos) seen_.erase(pos);
    before_.resize(first);
    rowids_.resize(first);
  }
  return read;
}

Status Recorder::touch(std::string_view table, std::string_view id) {
  if (seen_.contains(RowKey{table, id})) return {};
  std::size_t first = before_.size();
  before_.push_back(RowSnapshot{std::string(id), std::nullopt, std::string(table)});
  seen_.insert(first);
  return read_new_rows(first, false);
}

Status Recorder::touch_all(std::string_view table, const std::vector<std::string>& ids,
                           std::span<const std::int64_t> rowids) {
  // Without one rowid per id the rows are looked up by id, which is never wrong.
  const bool at_rowids = !ids.empty() && rowids.size() == ids.size();
  std::size_t first = before_.size();
  seen_.reserve(seen_.size() + ids.size());
  before_.reserve(first + ids.size());
  rowids_.reserve(first + ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (seen_.contains(RowKey{table, ids[i]})) continue;
    before_.push_back(RowSnapshot{ids[i], std::nullopt, std::string(table)});
    rowids_.push_back(at_rowids ? rowids[i] : kNoRowid);
    seen_.insert(before_.size() - 1);
  }
  return read_new_rows(first, at_rowids);
}

std::optional<std::vector<std::int64_t>> Recorder::rowids_of(std::string_view table,
                                                             const std::vector<std::string>& ids) const {
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (const auto& id : ids) {
    auto it = seen_.find(RowKey{table, id});
    if (it == seen_.end() || rowids_[*it] == kNoRowid) return std::nullopt;
    out.push_back(rowids_[*it]);
  }
  return out;
}

Status Recorder::finish() {
  std::vector<RowSnapshot> after;
  after.reserve(before_.size());
  for (const auto& snapshot : before_) after.push_back(RowSnapshot{snapshot.id, std::nullopt, snapshot.table});
  VC_TRY(read_snapshots_at(conn_, after, rowids_));
  after_ = std::move(after);
  return {};
}

std::vector<RowSnapshot> Recorder::take_before() {
  seen_.clear();  // its positions point into before_
  rowids_.clear();
  return std::move(before_);
}

}  // namespace vindrel_core::history
