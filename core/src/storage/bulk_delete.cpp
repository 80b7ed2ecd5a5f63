#include "storage/bulk_delete.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "storage/change_capture.hpp"
#include "storage/db.hpp"

namespace vindrel_core {

using bulk_delete::Dependent;
using bulk_delete::DeleteKind;

namespace {

// Rows of one table to soft-delete, in the order they go.
using RowGroups = std::vector<std::pair<std::string_view, std::vector<std::string>>>;

// A row that exists and has no deleted_at.
bool is_live(const history::RowSnapshot& snapshot) {
  if (!snapshot.row) return false;
  for (const auto& [name, value] : *snapshot.row) {
    if (name == "deleted_at") return std::holds_alternative<sql::Null>(value);
  }
  return false;
}

std::string json_ids(const std::vector<std::string>& ids) { return db::json_text_array(ids); }

std::string json_numbers(const std::vector<std::int64_t>& numbers) {
  std::string out = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) fmt::format_to(std::back_inserter(out), "{}{}", i > 0 ? "," : "", numbers[i]);
  out += ']';
  return out;
}

// Appends the live rows that depend on `parents`, dependents of dependents first. The
// ids go in as one JSON array, so a whole level costs one query whatever its size.
Status collect_dependents(sql::Connection& conn, std::span<const Dependent> deps, const std::vector<std::string>& parents,
                          RowGroups& groups) {
  if (parents.empty()) return {};
  for (const Dependent& dep : deps) {
    VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT d.id FROM json_each(?1) AS p JOIN {} AS d ON ({}) "
                                                     "WHERE d.deleted_at IS NULL ORDER BY p.key, d.id",
                                                     sql::quote_ident(dep.table), dep.link)));
    VC_TRY(stmt.bind(1, json_ids(parents)));
    VC_TRY_ASSIGN(auto ids, db::read_ids(stmt));
    // An arrow between two listed milestones comes back once per end.
    ids = db::dedup_ids(ids);
    VC_TRY(collect_dependents(conn, dep.children, ids, groups));
    if (!ids.empty()) groups.emplace_back(dep.table, std::move(ids));
  }
  return {};
}

constexpr change_capture::Assignment kSoftDelete[] = {{"deleted_at", "?1"}, {"updated_at", "?1"}};

}  // namespace

Status bulk_delete::delete_records(db::Core& core, const DeleteKind& kind, const std::vector<std::string>& given) {
  std::vector<std::string> ids = db::dedup_ids(given);
  if (ids.empty()) return {};
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    RowGroups groups;
    VC_TRY(collect_dependents(conn, kind.dependents, ids, groups));
    groups.emplace_back(kind.table, ids);
    for (const auto& [group_table, group_ids] : groups) VC_TRY(recorder.touch_all(group_table, group_ids));
    // The "before" rows just read tell which listed ids lack a live record; the first
    // in list order fails the step, which then writes nothing.
    {
      std::unordered_map<std::string_view, const history::RowSnapshot*> read;
      read.reserve(ids.size());
      for (const auto& snapshot : recorder.before()) {
        if (snapshot.table == kind.table) read.emplace(snapshot.id, &snapshot);
      }
      for (const auto& id : ids) {
        auto it = read.find(id);
        if (it == read.end() || !is_live(*it->second)) {
          return fail_invalid(fmt::format(fmt::runtime(kind.missing), id));
        }
      }
    }

    std::int64_t now = db::now_ms();
    for (const auto& [group_table, group_ids] : groups) {
      // The UPDATE stamps its rows' field clocks itself, with the capture's trigger muted:
      // a bulk delete of 100 notes takes 3.2x its bare UPDATE with the trigger writing each
      // row again, 2.6-2.8x so (bench_storage). The capture tests hold both to one result.
      VC_TRY_ASSIGN(auto stamp, change_capture::own_stamp(core, conn, group_table, kSoftDelete));
      // At the rowids the "before" rows were just read at, which spares the lookup of
      // each id in the key's index; by id where a row was not found there.
      auto rowids = recorder.rowids_of(group_table, group_ids);
      VC_TRY_ASSIGN(auto update, conn.cached(fmt::format(
                                     "UPDATE {} SET deleted_at = ?1, updated_at = ?1, dirty = 1{} "
                                     "WHERE {} IN (SELECT value FROM json_each(?2)) AND deleted_at IS NULL",
                                     sql::quote_ident(group_table), stamp.value_or(""),
                                     rowids ? "rowid" : "id")));
      VC_TRY(update.bind_all(now, rowids ? json_numbers(*rowids) : json_ids(group_ids)));
      VC_TRY(change_capture::run_stamped(core, update, stamp));
    }
    recorder.set_label(std::string(ids.size() == 1 ? kind.label_one : kind.label_many));
    return {};
  });
}

}  // namespace vindrel_core
