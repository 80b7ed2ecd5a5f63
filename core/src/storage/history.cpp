#include "storage/history.hpp"

#include <algorithm>
#include <span>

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

// Reads the rows of a statement whose column `first_column` onwards are the table's
// columns; `slot_of(stmt)` names the snapshot each row belongs to.
template <class SlotOf>
Status read_rows_into(sql::Statement& stmt, int first_column, std::span<RowSnapshot> out, SlotOf slot_of) {
  int count = stmt.column_count();
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count - first_column));
  for (int i = first_column; i < count; ++i) names.push_back(stmt.column_name(i));
  for (;;) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return {};
    std::size_t slot = slot_of(stmt);
    if (slot >= out.size()) continue;
    auto& columns = out[slot].row.emplace();
    columns.reserve(names.size());
    for (int i = first_column; i < count; ++i) {
      columns.emplace_back(names[static_cast<std::size_t>(i - first_column)], stmt.column_value(i));
    }
  }
}

// Fills the rows of snapshots whose ids and tables are set and whose rows are absent;
// a row that does not exist stays absent. Consecutive snapshots of one table are read
// with one query, which hands back each row with its position in the id list, so
// no id needs matching here.
Status read_snapshots(sql::Connection& conn, std::span<RowSnapshot> out) {
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = start + 1;
    while (end < out.size() && out[end].table == out[start].table) ++end;
    std::string table = sql::quote_ident(out[start].table);
    std::span<RowSnapshot> run = out.subspan(start, end - start);
    if (run.size() == 1) {
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT * FROM {} WHERE id = ?1", table)));
      VC_TRY(stmt.bind(1, run.front().id));
      VC_TRY(read_rows_into(stmt, 0, run, [](sql::Statement&) { return std::size_t{0}; }));
    } else {
      std::vector<std::string> ids;
      ids.reserve(run.size());
      for (const auto& snapshot : run) ids.push_back(snapshot.id);
      // CROSS JOIN keeps the id list as the outer loop: one key lookup per id.
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format(
                                   "SELECT p.key, t.* FROM json_each(?1) AS p CROSS JOIN {} AS t ON t.id = p.value",
                                   table)));
      VC_TRY(stmt.bind(1, db::json_text_array(ids)));
      VC_TRY(read_rows_into(stmt, 1, run,
                            [](sql::Statement& s) { return static_cast<std::size_t>(s.column_int64(0)); }));
    }
    start = end;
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

// Reads the rows of before_[first..]; on failure they are forgotten again, so a later
// touch of the same rows reads them afresh.
Status Recorder::read_new_rows(std::size_t first) {
  Status read = read_snapshots(conn_, std::span<RowSnapshot>(before_).subspan(first));
  if (!read) {
    for (std::size_t pos = first; pos < before_.size(); ++pos) seen_.erase(pos);
    before_.resize(first);
  }
  return read;
}

Status Recorder::touch(std::string_view table, std::string_view id) {
  if (seen_.contains(RowKey{table, id})) return {};
  std::size_t first = before_.size();
  before_.push_back(RowSnapshot{std::string(id), std::nullopt, std::string(table)});
  seen_.insert(first);
  return read_new_rows(first);
}

Status Recorder::touch_all(std::string_view table, const std::vector<std::string>& ids) {
  std::size_t first = before_.size();
  seen_.reserve(seen_.size() + ids.size());
  before_.reserve(first + ids.size());
  for (const auto& id : ids) {
    if (seen_.contains(RowKey{table, id})) continue;
    before_.push_back(RowSnapshot{id, std::nullopt, std::string(table)});
    seen_.insert(before_.size() - 1);
  }
  return read_new_rows(first);
}

Status Recorder::finish() {
  std::vector<RowSnapshot> after;
  after.reserve(before_.size());
  for (const auto& snapshot : before_) after.push_back(RowSnapshot{snapshot.id, std::nullopt, snapshot.table});
  VC_TRY(read_snapshots(conn_, after));
  after_ = std::move(after);
  return {};
}

std::vector<RowSnapshot> Recorder::take_before() {
  seen_.clear();  // its positions point into before_
  return std::move(before_);
}

}  // namespace vindrel_core::history
