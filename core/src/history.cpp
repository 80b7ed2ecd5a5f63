/*
 * Copies table rows before and after a write and replays those copies to undo or redo it. A
 * Recorder reads each row before it changes and reads the same rows again in finish; record_step
 * stores the two sets as one entry on the undo list and empties the redo list. Undo and redo pop
 * the newest entry of one list, write one of its sides back in a transaction and push it onto the
 * other list. Both lists belong to the Core and are used here only under its history lock.
 */
#include "history.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "db.hpp"
#include "events.hpp"

namespace vindrel_core::history {

namespace {

// Columns that the sync capture owns; writing back leaves them to the triggers.
bool is_sync_column(std::string_view name) {
  return name == "id" || name == "dirty" || name == "field_clocks" || name == "server_version";
}

// A snapshot without a row means the row did not exist, so restoring it is a DELETE. Otherwise an
// UPDATE is tried first, and the INSERT runs only when no row has the id.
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
    // Placeholders count only the columns that are written: with id, text, pinned and dirty, text
    // gets ?1, pinned gets ?2 and the id of the WHERE clause ?3.
    assignments += fmt::format("{} = ?{}", sql::quote_ident(name), ++n);
  }
  if (n > 0) {
    VC_TRY_ASSIGN(auto update, conn.cached(fmt::format("UPDATE {} SET {} WHERE id = ?{}", table, assignments, n + 1)));
    // This loop must skip the same columns as the one above, or values would bind to the wrong
    // placeholders.
    int index = 0;
    for (const auto& [name, value] : columns) {
      if (is_sync_column(name)) continue;
      VC_TRY(update.bind(++index, value));
    }
    VC_TRY(update.bind(n + 1, snapshot.id));
    VC_TRY(update.run());
    // SQLite counts a matched row even when its values stay equal, so zero changes means that the
    // id was not found.
    if (conn.changes() > 0) return {};
  }
  // The row is gone (its creation was undone): put the whole row back.
  std::string names;
  std::string params;
  // The sync columns are included this time: a new row needs its id, and the others are given
  // their snapshotted values.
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

enum class Side { Undo, Redo };

// Undo with A and B on the undo list writes B's before side, leaving A there and B on the redo
// list; redo then writes B's after side and moves it back. An empty list gives none rather than an
// error.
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
  // Tables and label are taken out first, because the entry is moved away next.
  std::vector<std::string> tables = touched_tables(entry);
  std::string label = entry.label;
  to.push_back(std::move(entry));
  // Only the history lock ends here; the connection lock is held until the function returns.
  history_lock.unlock();
  events::notify_tables(core, tables);
  return std::optional<std::string>(std::move(label));
}

}  // namespace

// Returns one snapshot per ref, in the order of the refs. A ref whose row is not found keeps an
// empty row, which write_back later turns into a DELETE.
Result<std::vector<RowSnapshot>> snapshot_row(sql::Connection& conn, const std::vector<RowRef>& rows) {
  std::vector<RowSnapshot> out;
  out.reserve(rows.size());
  for (const auto& [id, table] : rows) out.push_back(RowSnapshot{id, std::nullopt, table});
  // Consecutive refs of one table are read with one query, or one per row when alone.
  std::size_t start = 0;
  while (start < rows.size()) {
    std::size_t end = start + 1;
    while (end < rows.size() && rows[end].second == rows[start].second) ++end;
    const std::string& table = rows[start].second;
    // Each row goes straight into the first snapshot of its id; repeats copy it after.
    std::unordered_map<std::string_view, std::size_t> slot;
    slot.reserve(end - start);
    // emplace keeps the first index of a repeated id: a, b, a at 0, 1, 2 gives a the slot 0, and
    // the loop after the query copies row 0 into snapshot 2. The keys are views into `rows`.
    for (std::size_t i = start; i < end; ++i) slot.emplace(rows[i].first, i);
    auto read_rows = [&](sql::Statement& stmt) -> Status {
      int count = stmt.column_count();
      std::vector<std::string> names;
      // The query sets no order, so each result row is matched to its ref by its id column, not by
      // position.
      int id_column = -1;
      for (int i = 0; i < count; ++i) {
        names.push_back(stmt.column_name(i));
        if (names.back() == "id" && id_column < 0) id_column = i;
      }
      for (;;) {
        VC_TRY_ASSIGN(bool row, stmt.step());
        if (!row) return {};
        sql::Value id_value = id_column < 0 ? sql::Value{} : stmt.column_value(id_column);
        const std::string* id = std::get_if<std::string>(&id_value);
        auto it = slot.find(id ? std::string_view(*id) : std::string_view());
        if (it == slot.end()) continue;
        std::vector<std::pair<std::string, sql::Value>> columns;
        columns.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) columns.emplace_back(names[static_cast<std::size_t>(i)], stmt.column_value(i));
        out[it->second].row = std::move(columns);
      }
    };
    if (end - start == 1) {
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT * FROM {} WHERE id = ?1", sql::quote_ident(table))));
      VC_TRY(stmt.bind(1, rows[start].first));
      VC_TRY(read_rows(stmt));
    } else {
      // The ids travel as one JSON array in one parameter, so the SQL text is the same for any
      // number of ids and the cached statement can be reused.
      std::vector<std::string> ids;
      ids.reserve(end - start);
      for (std::size_t i = start; i < end; ++i) ids.push_back(rows[i].first);
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT * FROM {} WHERE id IN (SELECT value FROM json_each(?1))",
                                                       sql::quote_ident(table))));
      VC_TRY(stmt.bind(1, db::json_text_array(ids)));
      VC_TRY(read_rows(stmt));
    }
    for (std::size_t i = start; i < end; ++i) {
      std::size_t first = slot.at(rows[i].first);
      if (first != i) out[i].row = out[first].row;
    }
    start = end;
  }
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
  // unique removes only neighbouring repeats, hence the sort. Runs of tags, note_tags on both
  // sides collect four names and end as note_tags, tags.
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
    // Redo entries hold rows of a state that the new step has replaced, so they must not be
    // written over it.
    history.redo.clear();
    history.undo.push_back(std::move(entry));
    // One entry is added per call, so dropping the oldest one is enough to keep the limit.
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
  // The back of each list is the entry that the next undo or redo takes.
  if (!history.undo.empty()) labels.undo = history.undo.back().label;
  if (!history.redo.empty()) labels.redo = history.redo.back().label;
  return labels;
}

// Must run before the row is written. Only the first call for a row reads it, so later calls in
// the same step cannot replace the original state. The key is stored after the read succeeds, so a
// failed touch can be repeated.
Status Recorder::touch(std::string_view table, std::string_view id) {
  auto key = std::pair<std::string, std::string>(table, id);
  if (seen_.contains(key)) return {};
  RowRef ref{std::string(id), std::string(table)};
  VC_TRY_ASSIGN(auto snapshots, snapshot_row(conn_, {ref}));
  seen_.insert(std::move(key));
  refs_.push_back(std::move(ref));
  before_.push_back(std::move(snapshots.front()));
  return {};
}

Status Recorder::touch_all(std::string_view table, const std::vector<std::string>& ids) {
  std::vector<RowRef> fresh;
  for (const auto& id : ids) {
    auto key = std::pair<std::string, std::string>(table, id);
    // Keys are inserted before the read here, which also drops ids repeated within the list; a
    // failed read has to take them out again.
    if (seen_.insert(key).second) fresh.emplace_back(id, std::string(table));
  }
  auto snapshots = snapshot_row(conn_, fresh);
  if (!snapshots) {
    // A RowRef is (id, table) while the key is (table, id), hence the swap.
    for (const auto& ref : fresh) seen_.erase({ref.second, ref.first});
    return fail(std::move(snapshots).error());
  }
  for (auto& ref : fresh) refs_.push_back(std::move(ref));
  for (auto& snapshot : *snapshots) before_.push_back(std::move(snapshot));
  return {};
}

// Call it after the last write of the step. It reads refs_ in order, so after_ and before_
// describe the same row at the same index.
Status Recorder::finish() {
  VC_TRY_ASSIGN(after_, snapshot_row(conn_, refs_));
  return {};
}

}  // namespace vindrel_core::history
