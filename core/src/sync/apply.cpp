#include "sync/apply.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "storage/change_capture.hpp"
#include "storage/crypto.hpp"
#include "storage/json_text.hpp"
#include "sync/merge.hpp"
#include "sync/natural_keys.hpp"

namespace vindrel_core::sync {

namespace {

constexpr std::string_view kUnreadable = "запись с сервера не разбирается: обновите приложение";
constexpr std::string_view kIdMismatch = "запись с сервера не сходится со своим id: данные подменены";

// Folding one clashing row into another moves references, which may clash in turn
// (a note's tag moved onto a tag the note already has). The schema's chains are two
// steps long; anything deeper is a loop in the data.
constexpr int kMaxFoldDepth = 8;

// A pulled deletion of a clean row that live rows still pointed at when it came. It is
// decided at the end of the page, since the page may delete those rows too.
struct HeldDeletion {
  const SyncedTable* table = nullptr;
  std::string pk;
  std::string record_id;
  std::int64_t version = 0;
  std::optional<std::int64_t> server_version_then;  // a later record of the page changes it
};

// What the records of one page share.
struct Page {
  db::Core& core;
  sql::Connection& conn;
  const SyncContext& context;
  std::set<std::string>& changed_tables;
  SchemaLinks links;
  // The sync clock's state while its lock is held for a live record, else null.
  change_capture::HybridClock* clock = nullptr;
  crypto::Inflater inflater;
  std::vector<HeldDeletion> held;
};

std::string clocks_json(const std::map<std::string, std::string>& clocks) {
  // Compact, keys in ascending byte order (the map's), through the program's one escaper.
  std::string out = "{";
  for (const auto& [column, clock] : clocks) {
    if (out.size() > 1) out += ',';
    json_text::append_string(out, column);
    out += ':';
    json_text::append_string(out, clock);
  }
  out += '}';
  return out;
}

Status bind_cell(sql::Statement& stmt, int index, const Cell& cell) {
  return std::visit(
      [&](const auto& v) -> Status {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Null>) {
          return stmt.bind(index, std::nullopt);
        } else if constexpr (std::is_same_v<V, Bytes>) {
          return stmt.bind(index, sql::Value(sql::Blob{v}));
        } else {
          return stmt.bind(index, v);
        }
      },
      cell);
}

// The columns in first-seen order, each with its last value: a repeated name counts once.
std::vector<Column> last_values(std::span<const Column> columns) {
  std::vector<Column> out;
  for (const auto& [name, cell] : columns) {
    auto found = std::find_if(out.begin(), out.end(), [&](const Column& c) { return c.first == name; });
    if (found != out.end()) {
      found->second = cell;
    } else {
      out.emplace_back(name, cell);
    }
  }
  return out;
}

// The payload's cells of the table's own columns, named by the table's strings, each
// with its clock: the sent one, else the fallback from the payload's updated_at.
MergeInput known_columns(const SyncedTable& table, const Payload& payload) {
  std::vector<Column> all = last_values(payload.columns);
  std::string fallback = fallback_clock(all);
  MergeInput in;
  for (auto& [name, cell] : all) {
    auto own = std::find(table.columns.begin(), table.columns.end(), name);
    if (own == table.columns.end()) continue;
    in.cells.emplace_back(*own, std::move(cell));
    auto sent = payload.clocks.find(*own);
    in.clocks[*own] = sent != payload.clocks.end() ? sent->second : fallback;
  }
  return in;
}

std::string draw_clock(Page& page) {
  if (page.clock) return change_capture::next_clock(*page.clock, db::now_ms());
  std::lock_guard guard(page.core.sync_clock()->mutex);
  return change_capture::next_clock(page.core.sync_clock()->state, db::now_ms());
}

Result<LocalRow> must_read(Page& page, const SyncedTable& table, std::string_view pk) {
  VC_TRY_ASSIGN(auto row, read_local_row(page.conn, table, pk));
  if (!row) return fail(CoreError::db(SQLITE_NOTFOUND, fmt::format("row {} of {} vanished", pk, table.name)));
  return std::move(*row);
}

// "UPDATE t SET changed..., field_clocks, server_version, dirty WHERE key".
Status write_update(Page& page, const SyncedTable& table, std::string_view pk, std::span<const Column> changed,
                    const std::map<std::string, std::string>& clocks, std::optional<std::int64_t> server_version,
                    bool dirty) {
  std::string set;
  int k = 0;
  for (const auto& [column, value] : changed) set += fmt::format("{} = ?{}, ", quote_name(column), ++k);
  set += fmt::format("field_clocks = ?{}, server_version = ?{}, dirty = ?{}", k + 1, k + 2, k + 3);
  VC_TRY_ASSIGN(auto stmt, page.conn.cached(fmt::format("UPDATE {} SET {} WHERE {} = ?{}", quote_name(table.name), set,
                                                         quote_name(table.pk), k + 4)));
  int index = 0;
  for (const auto& [column, value] : changed) VC_TRY(bind_cell(stmt, ++index, value));
  VC_TRY(stmt.bind(++index, clocks_json(clocks)));
  VC_TRY(stmt.bind(++index, server_version));
  VC_TRY(stmt.bind(++index, dirty));
  VC_TRY(stmt.bind(++index, pk));
  return stmt.run();
}

// The row as the payload has it. A payload without its key cell still names its row
// by the verified record id, so the key is written from `pk` (the column has no default
// that could stand in); the clocks stay those of the carried columns.
Status insert_row(Page& page, const SyncedTable& table, std::string_view pk, const MergeInput& known,
                  std::int64_t version) {
  std::vector<Column> cells = known.cells;
  if (!find_cell(cells, table.pk)) cells.insert(cells.begin(), Column{table.pk, Cell{std::string(pk)}});
  std::string columns, values;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    columns += quote_name(cells[i].first) + ", ";
    values += fmt::format("?{}, ", i + 1);
  }
  std::size_t n = cells.size();
  VC_TRY_ASSIGN(auto stmt, page.conn.cached(fmt::format(
                               "INSERT INTO {} ({}field_clocks, server_version, dirty) VALUES ({}?{}, ?{}, 0)",
                               quote_name(table.name), columns, values, n + 1, n + 2)));
  int index = 0;
  for (const auto& [column, value] : cells) VC_TRY(bind_cell(stmt, ++index, value));
  VC_TRY(stmt.bind(++index, clocks_json(known.clocks)));
  VC_TRY(stmt.bind(++index, version));
  return stmt.run();
}

// Another row of `table` holding the same natural key as `cells` would, if any.
Result<std::optional<std::string>> find_clash(Page& page, const SyncedTable& table, std::span<const Column> cells,
                                              std::string_view pk) {
  for (const auto& key : page.links.at(table.name).natural_keys) {
    std::vector<const Cell*> values;
    for (const auto& column : key) values.push_back(find_cell(cells, column));
    // A key column left to its default, or NULL, cannot be compared here (and NULLs
    // never clash).
    if (std::any_of(values.begin(), values.end(),
                    [](const Cell* v) { return v == nullptr || std::holds_alternative<Null>(*v); })) {
      continue;
    }
    std::string where;
    for (std::size_t i = 0; i < key.size(); ++i) where += fmt::format("{} = ?{} AND ", quote_name(key[i]), i + 1);
    VC_TRY_ASSIGN(auto stmt,
                  page.conn.cached(fmt::format("SELECT {} FROM {} WHERE {}{} <> ?{} LIMIT 1", quote_name(table.pk),
                                                quote_name(table.name), where, quote_name(table.pk), key.size() + 1)));
    int index = 0;
    for (const Cell* v : values) VC_TRY(bind_cell(stmt, ++index, *v));
    VC_TRY(stmt.bind(++index, pk));
    VC_TRY_ASSIGN(bool found, stmt.step());
    if (found) {
      VC_TRY_ASSIGN(auto other, stmt.column_text(0));
      return std::optional<std::string>(std::move(other));
    }
  }
  return std::optional<std::string>();
}

// Deletes the losing row of a clash; the tombstone makes the push delete it on the
// server too when the server has it (`base_version`).
Status remove_loser(Page& page, const SyncedTable& table, std::string_view pk,
                    std::optional<std::int64_t> base_version) {
  VC_TRY_ASSIGN(auto del, page.conn.cached(fmt::format("DELETE FROM {} WHERE {} = ?1", quote_name(table.name),
                                                        quote_name(table.pk))));
  VC_TRY(del.bind(1, pk));
  VC_TRY(del.run());
  if (base_version) {
    VC_TRY_ASSIGN(auto tomb, page.conn.cached("INSERT OR REPLACE INTO sync_tombstones (tbl, pk, base_version) "
                                              "VALUES (?1, ?2, ?3)"));
    VC_TRY(tomb.bind_all(table.name, pk, *base_version));
    VC_TRY(tomb.run());
  }
  page.changed_tables.insert(table.name);
  return {};
}

Status absorb(Page& page, const SyncedTable& table, std::string_view survivor, const LocalRow& loser,
              std::string_view loser_pk, int depth);

// Points every reference to `loser` at `survivor`. Each moved row gets a fresh clock
// for the moved column and is marked dirty, since capture is muted and the other
// devices must learn of the move. A move that gives two rows one natural key folds
// them like a pulled clash.
Status move_references(Page& page, const SyncedTable& table, std::string_view loser, std::string_view survivor,
                       int depth) {
  if (depth > kMaxFoldDepth) {
    return fail(CoreError::db(SQLITE_CONSTRAINT, fmt::format("references of {} fold in a loop", table.name)));
  }
  for (const auto& ref : page.links.at(table.name).referenced_by) {
    const SyncedTable& from = *ref.from;
    // A key column that is also a reference (a sketch's scene under the sketch's id)
    // would need the row renamed, not moved; no table that folds is referenced so.
    if (ref.column == from.pk) continue;
    VC_TRY_ASSIGN(auto select, page.conn.prepare(fmt::format("SELECT {} FROM {} WHERE {} = ?1", quote_name(from.pk),
                                                             quote_name(from.name), quote_name(ref.column))));
    VC_TRY(select.bind(1, loser));
    VC_TRY_ASSIGN(auto referring, db::read_ids(select));
    for (const auto& pk : referring) {
      // An earlier fold of this loop may have removed the row already.
      VC_TRY_ASSIGN(auto found, read_local_row(page.conn, from, pk));
      if (!found) continue;
      const LocalRow& row = *found;
      MergeOutcome move;
      move.clocks = row.clocks;
      move.clocks[ref.column] = draw_clock(page);
      move.changed.emplace_back(ref.column, Cell{std::string(survivor)});
      LocalRow moved = merged_image(row, move);
      VC_TRY_ASSIGN(auto clash, find_clash(page, from, moved.cells, pk));
      if (!clash) {
        VC_TRY(write_update(page, from, pk, move.changed, move.clocks, row.server_version, true));
      } else if (pk < *clash) {
        VC_TRY_ASSIGN(LocalRow other, must_read(page, from, *clash));
        VC_TRY(remove_loser(page, from, *clash, other.server_version));
        VC_TRY(write_update(page, from, pk, move.changed, move.clocks, row.server_version, true));
        VC_TRY(absorb(page, from, pk, other, *clash, depth + 1));
      } else {
        VC_TRY(remove_loser(page, from, pk, row.server_version));
        VC_TRY(absorb(page, from, *clash, moved, pk, depth + 1));
      }
      page.changed_tables.insert(from.name);
    }
  }
  return {};
}

// Merges the loser's values into the survivor by clock and moves the loser's
// references to it; the loser row is already gone. The survivor keeps its server
// version and becomes dirty when it took anything from the loser.
Status absorb(Page& page, const SyncedTable& table, std::string_view survivor, const LocalRow& loser,
              std::string_view loser_pk, int depth) {
  VC_TRY_ASSIGN(LocalRow row, must_read(page, table, survivor));
  MergeOutcome outcome = merge_cells(table, row, merge_input_of(loser, table.pk));
  if (!outcome.changed.empty() || outcome.clocks != row.clocks) {
    VC_TRY(write_update(page, table, survivor, outcome.changed, outcome.clocks, row.server_version,
                        row.dirty || !outcome.changed.empty()));
  }
  page.changed_tables.insert(table.name);
  return move_references(page, table, loser_pk, survivor, depth);
}

// The incoming cells as a row image of their own, for folding into a survivor.
LocalRow image_of(const MergeInput& in) {
  LocalRow row;
  row.cells = in.cells;
  row.clocks = in.clocks;
  return row;
}

// A live record whose row exists here.
Result<bool> merge_existing(Page& page, const SyncedTable& table, const Payload& payload, const MergeInput& known,
                            const LocalRow& local, std::int64_t version) {
  MergeOutcome outcome = merge_cells(table, local, known);
  bool keep_local = outcome.base_kept;
  if (local.dirty) {
    for (const auto& c : table.columns) {
      if (!find_cell(known.cells, c)) keep_local = true;
    }
  }
  LocalRow merged = merged_image(local, outcome);
  VC_TRY_ASSIGN(auto clash, find_clash(page, table, merged.cells, payload.pk));
  if (!clash) {
    VC_TRY(write_update(page, table, payload.pk, outcome.changed, outcome.clocks, version, keep_local));
    return !outcome.changed.empty();
  }
  // The merged row would share its natural key with another row: the smaller id
  // survives on every device.
  if (payload.pk < *clash) {
    VC_TRY_ASSIGN(LocalRow other, must_read(page, table, *clash));
    VC_TRY(remove_loser(page, table, *clash, other.server_version));
    VC_TRY(write_update(page, table, payload.pk, outcome.changed, outcome.clocks, version, keep_local));
    VC_TRY(absorb(page, table, payload.pk, other, *clash, 0));
  } else {
    VC_TRY(remove_loser(page, table, payload.pk, version));
    VC_TRY(absorb(page, table, *clash, merged, payload.pk, 0));
  }
  return true;
}

// A live record whose row does not exist here.
Result<bool> insert_absent(Page& page, const SyncedTable& table, const Payload& payload, const MergeInput& known,
                           std::int64_t version) {
  VC_TRY_ASSIGN(auto tomb, page.conn.cached("SELECT base_version FROM sync_tombstones WHERE tbl = ?1 AND pk = ?2"));
  VC_TRY(tomb.bind_all(table.name, payload.pk));
  VC_TRY_ASSIGN(bool has_tombstone, tomb.step());
  std::optional<std::int64_t> base_version;
  if (has_tombstone) base_version = tomb.column_int64(0);
  tomb.reset();
  if (base_version && *base_version >= version) return false;
  // No column this version knows: there is nothing to write, and inserting a row of
  // defaults alone would break the NOT NULL columns of every table. The mapping is
  // still stored and the record counted.
  if (known.cells.empty()) return false;
  VC_TRY_ASSIGN(auto clash, find_clash(page, table, known.cells, payload.pk));
  if (!clash) {
    VC_TRY(insert_row(page, table, payload.pk, known, version));
    VC_TRY(delete_tombstone(page.conn, table.name, payload.pk));
    return true;
  }
  if (payload.pk < *clash) {
    VC_TRY_ASSIGN(LocalRow other, must_read(page, table, *clash));
    VC_TRY(remove_loser(page, table, *clash, other.server_version));
    VC_TRY(insert_row(page, table, payload.pk, known, version));
    VC_TRY(delete_tombstone(page.conn, table.name, payload.pk));
    VC_TRY(absorb(page, table, payload.pk, other, *clash, 0));
  } else {
    // The pulled row is on the server at `version`; it loses here and everywhere.
    VC_TRY(remove_loser(page, table, payload.pk, version));
    VC_TRY(absorb(page, table, *clash, image_of(known), payload.pk, 0));
  }
  return true;
}

Status apply_live(Page& page, const PulledRecord& record, std::uint32_t& pulled, std::uint32_t& newer_schema) {
  const SyncContext& ctx = page.context;
  VC_TRY_ASSIGN(auto opened,
                crypto::open_sealed(ctx.data_key, ctx.key_id, ctx.user_id, record.record_id, record.ciphertext,
                                    page.inflater));
  auto decoded = decode_sync_payload(opened);
  if (!decoded) return fail(CoreError::account(std::string(kUnreadable)));
  const Payload& payload = *decoded;
  // A newer writer's record may name tables or ids this version derives differently,
  // so it is set aside before the id is checked.
  if (payload.schema > kSyncSchema) {
    ++newer_schema;
    return {};
  }
  if (record_id_for(ctx, payload.table, payload.pk) != record.record_id) {
    return fail(CoreError::account(std::string(kIdMismatch)));
  }
  const SyncedTable* table = find_table(ctx.tables, payload.table);
  if (!table) {
    ++newer_schema;
    return {};
  }
  bool changed = false;
  {
    std::unique_lock clock_lock(page.core.sync_clock()->mutex);
    // Records are sealed and only this account's devices send them, so their clocks
    // are adopted as they are; the clock saturates at its top.
    for (const auto& [column, text] : payload.clocks) {
      change_capture::observe_clock(page.core.sync_clock()->state, text);
    }
    page.clock = &page.core.sync_clock()->state;
    struct ClearClock {
      Page& page;
      ~ClearClock() { page.clock = nullptr; }
    } clear{page};

    MergeInput known = known_columns(*table, payload);
    // The key cell names the row too: a record whose cell says another row than its
    // id would write one row under the other's name.
    if (const Cell* key = find_cell(known.cells, table->pk)) {
      const auto* text = std::get_if<std::string>(key);
      if (!text || *text != payload.pk) return fail(CoreError::account(std::string(kIdMismatch)));
    }
    VC_TRY_ASSIGN(auto local, read_local_row(page.conn, *table, payload.pk));
    if (local) {
      VC_TRY_ASSIGN(changed, merge_existing(page, *table, payload, known, *local, record.version));
    } else {
      VC_TRY_ASSIGN(changed, insert_absent(page, *table, payload, known, record.version));
    }
  }
  VC_TRY_ASSIGN(auto map,
                page.conn.cached("INSERT OR REPLACE INTO sync_records (record_id, tbl, pk) VALUES (?1, ?2, ?3)"));
  VC_TRY(map.bind_all(record.record_id, table->name, payload.pk));
  VC_TRY(map.run());
  if (changed) page.changed_tables.insert(table->name);
  ++pulled;
  return {};
}

bool has_soft_delete(const SyncedTable& table) {
  return std::find(table.columns.begin(), table.columns.end(), "deleted_at") != table.columns.end();
}

// Which rows of synced tables still point at a row: none, only soft-deleted ones (they
// keep their reference, and an undo may bring them back), or some live one.
enum class Children { None, OnlyDeleted, Live };

Result<bool> any_child(Page& page, const SyncedTable& table, std::string_view pk, bool live_only) {
  for (const auto& ref : page.links.at(table.name).referenced_by) {
    const SyncedTable& from = *ref.from;
    // A table without soft deletes has live rows only.
    const char* tail = live_only && has_soft_delete(from) ? " AND deleted_at IS NULL" : "";
    VC_TRY_ASSIGN(auto stmt, page.conn.cached(fmt::format("SELECT 1 FROM {} WHERE {} = ?1{} LIMIT 1",
                                                           quote_name(from.name), quote_name(ref.column), tail)));
    VC_TRY(stmt.bind(1, pk));
    VC_TRY_ASSIGN(bool found, stmt.step());
    if (found) return true;
  }
  return false;
}

Result<Children> children_of(Page& page, const SyncedTable& table, std::string_view pk) {
  VC_TRY_ASSIGN(bool any, any_child(page, table, pk, false));
  if (!any) return Children::None;
  VC_TRY_ASSIGN(bool live, any_child(page, table, pk, true));
  return live ? Children::Live : Children::OnlyDeleted;
}

// The row stays and goes back to the server as a live record over the deleted one: its
// base version is the deletion's, and it is dirty.
Status keep_against_deletion(Page& page, const SyncedTable& table, std::string_view pk, std::int64_t version) {
  VC_TRY_ASSIGN(auto stmt, page.conn.cached(fmt::format("UPDATE {} SET server_version = ?1, dirty = 1 WHERE {} = ?2",
                                                         quote_name(table.name), quote_name(table.pk))));
  VC_TRY(stmt.bind_all(version, pk));
  return stmt.run();
}

// A row that only soft-deleted rows still point at: deleting it would leave them
// pointing at nothing, and reviving it would bring back what another device removed.
// It stays as a soft-deleted row, with a fresh clock for its deletion, and goes back to
// the server that way, so every device keeps the references whole and shows nothing.
Status keep_soft_deleted(Page& page, const SyncedTable& table, std::string_view pk, std::int64_t version) {
  if (!has_soft_delete(table)) return keep_against_deletion(page, table, pk, version);
  VC_TRY_ASSIGN(LocalRow row, must_read(page, table, pk));
  const Cell* deleted_at = find_cell(row.cells, "deleted_at");
  std::vector<Column> changed;
  std::map<std::string, std::string> clocks = row.clocks;
  if (deleted_at && std::holds_alternative<Null>(*deleted_at)) {
    changed.emplace_back("deleted_at", Cell{db::now_ms()});
    clocks["deleted_at"] = draw_clock(page);
  }
  return write_update(page, table, pk, changed, clocks, version, true);
}

// Keeps a row against a pulled deletion as its children need it.
Status keep_for_children(Page& page, const SyncedTable& table, std::string_view pk, std::int64_t version,
                         Children children) {
  if (children == Children::Live) return keep_against_deletion(page, table, pk, version);
  return keep_soft_deleted(page, table, pk, version);
}

Status delete_row(Page& page, const SyncedTable& table, std::string_view pk) {
  VC_TRY_ASSIGN(auto stmt, page.conn.cached(fmt::format("DELETE FROM {} WHERE {} = ?1", quote_name(table.name),
                                                         quote_name(table.pk))));
  VC_TRY(stmt.bind(1, pk));
  return stmt.run();
}

Status unmap_record(Page& page, std::string_view record_id) {
  VC_TRY_ASSIGN(auto unmap, page.conn.cached("DELETE FROM sync_records WHERE record_id = ?1"));
  VC_TRY(unmap.bind(1, record_id));
  return unmap.run();
}

Status apply_deleted(Page& page, const PulledRecord& record, std::uint32_t& pulled) {
  VC_TRY_ASSIGN(auto lookup, page.conn.cached("SELECT tbl, pk FROM sync_records WHERE record_id = ?1"));
  VC_TRY(lookup.bind(1, record.record_id));
  VC_TRY_ASSIGN(bool mapped, lookup.step());
  if (!mapped) {
    ++pulled;
    return {};
  }
  VC_TRY_ASSIGN(std::string tbl, lookup.column_text(0));
  VC_TRY_ASSIGN(std::string pk, lookup.column_text(1));
  lookup.reset();
  const SyncedTable* table = find_table(page.context.tables, tbl);
  if (!table) {
    ++pulled;
    return {};
  }
  VC_TRY_ASSIGN(auto local, read_local_row(page.conn, *table, pk));
  if (!local) {
    ++pulled;
    return {};
  }
  ++pulled;
  page.changed_tables.insert(table->name);
  if (local->dirty) {
    VC_TRY(keep_against_deletion(page, *table, pk, record.version));
    return unmap_record(page, record.record_id);
  }
  VC_TRY_ASSIGN(Children children, children_of(page, *table, pk));
  if (children != Children::None) {
    page.held.push_back(HeldDeletion{table, pk, record.record_id, record.version, local->server_version});
    return {};
  }
  VC_TRY(delete_row(page, *table, pk));
  return unmap_record(page, record.record_id);
}

// Decides the held deletions once the page is in: a row whose live children went with
// the page is deleted after all (parents whose children are gone first, so a chain
// clears in as many passes as it is long); a row that still has some is kept and
// pushed back. A row that a later record of the page rewrote is left as that record
// made it.
Status settle_held_deletions(Page& page) {
  std::vector<HeldDeletion> open;
  for (auto& h : page.held) {
    VC_TRY_ASSIGN(auto local, read_local_row(page.conn, *h.table, h.pk));
    if (local && local->server_version == h.server_version_then) open.push_back(std::move(h));
  }
  for (bool progress = true; progress;) {
    progress = false;
    for (auto it = open.begin(); it != open.end();) {
      VC_TRY_ASSIGN(Children children, children_of(page, *it->table, it->pk));
      if (children != Children::None) {
        ++it;
        continue;
      }
      VC_TRY(delete_row(page, *it->table, it->pk));
      VC_TRY(unmap_record(page, it->record_id));
      it = open.erase(it);
      progress = true;
    }
  }
  for (const auto& h : open) {
    VC_TRY_ASSIGN(Children children, children_of(page, *h.table, h.pk));
    VC_TRY(keep_for_children(page, *h.table, h.pk, h.version, children));
    VC_TRY(unmap_record(page, h.record_id));
  }
  return {};
}

}  // namespace

Status apply_pulled(db::Core& core, sql::Connection& conn, std::span<const PulledRecord> records,
                    std::unordered_set<std::string>* seen_ids, const SyncContext& context,
                    std::set<std::string>& changed_tables, std::uint32_t& pulled, std::uint32_t& newer_schema) {
  // Declared before the transaction, so the page is rolled back before capture wakes.
  MuteCapture mute(core.sync_muted());
  VC_TRY_ASSIGN(auto tx, db::Transaction::begin(conn));
  VC_TRY_ASSIGN(SchemaLinks links, read_schema_links(conn, context.tables));
  Page page{core, conn, context, changed_tables, std::move(links)};
  for (const auto& record : records) {
    if (seen_ids) seen_ids->insert(record.record_id);
    if (record.deleted) {
      VC_TRY(apply_deleted(page, record, pulled));
    } else {
      VC_TRY(apply_live(page, record, pulled, newer_schema));
    }
  }
  VC_TRY(settle_held_deletions(page));
  return tx.commit();
}

}  // namespace vindrel_core::sync
