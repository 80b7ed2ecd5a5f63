/*
 * Links tasks to sketches, template runs and notes, and reads those links from either end.
 * resolve_targets decides whether a target exists: attach refuses one without a title, while
 * task_attachments leaves its link out of the list. Both writers run inside db::write_step, find
 * the ids of the rows concerned, pass them to recorder.touch and only then change the table. Links
 * are never removed here, only marked with deleted_at, and attach relies on finding those rows
 * again.
 */
#include "tasks/attachments.hpp"

#include <set>

#include <fmt/format.h>

#include "storage/db.hpp"
#include "text/text.hpp"

namespace vindrel_core::attachments {
namespace {

constexpr std::string_view kTable = "attachments";

}  // namespace

// These strings are stored in target_type and matched in SQL, so changing one cuts off the rows
// already written: task_attachments would fail on them as an unknown kind.
std::string_view kind_name(AttachmentKind kind) {
  switch (kind) {
    case AttachmentKind::Sketch: return "sketch";
    case AttachmentKind::Run: return "run";
    case AttachmentKind::Note: return "note";
  }
  // Reached only by a value outside the enumerators.
  return "sketch";
}

std::optional<AttachmentKind> kind_from_name(std::string_view name) {
  // Goes through kind_name so that each string is spelled once. A new enumerator must be added to
  // this list too, or its stored rows are not recognised.
  for (auto kind : {AttachmentKind::Sketch, AttachmentKind::Run, AttachmentKind::Note}) {
    if (kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string note_title(std::string_view text) {
  // Without a newline find gives npos, and substr then takes the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  // The size test holds only when a '\n' was found, so this strips the '\r' of a "\r\n" ending; in
  // a text without a newline it is left to trim.
  if (!line.empty() && line.back() == '\r' && line.size() < text.size()) line.remove_suffix(1);
  line = text::trim(line);
  // The limit counts characters, not bytes, and a line of exactly 80 passes unchanged.
  if (text::char_count(line) <= kNoteTitleChars) return std::string(line);
  // Trimmed again after the cut, which may fall just behind a space: 79 letters, a space and more
  // text give 79 letters and the ellipsis.
  std::string title(text::trim_end(text::first_chars(line, kNoteTitleChars)));
  title += "…";
  return title;
}

// Takes a connection, not the core, so it can run under a lock or write step the caller already
// has. A missing target is a success with an empty summary; errors are left for failing queries.
Result<TargetSummary> resolve_targets(sql::Connection& conn, AttachmentKind kind, std::string_view target_id) {
  const char* query = nullptr;
  switch (kind) {
    case AttachmentKind::Sketch:
      // The LEFT JOIN keeps a sketch that has no live scene, with a NULL thumbnail.
      query =
          "SELECT s.name, sc.thumbnail FROM sketches s "
          "LEFT JOIN sketch_scenes sc ON sc.id = s.id AND sc.deleted_at IS NULL "
          "WHERE s.id = ?1 AND s.deleted_at IS NULL";
      break;
    case AttachmentKind::Run:
      // The template's deleted_at is not checked, so an unnamed run keeps its title after its
      // template is soft-deleted.
      query =
          "SELECT coalesce(r.name, t.name) FROM template_runs r "
          "LEFT JOIN templates t ON t.id = r.template_id "
          "WHERE r.id = ?1 AND r.deleted_at IS NULL";
      break;
    case AttachmentKind::Note: query = "SELECT text FROM notes WHERE id = ?1 AND deleted_at IS NULL"; break;
  }
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  VC_TRY(stmt.bind(1, target_id));
  VC_TRY_ASSIGN(bool found, stmt.step());
  TargetSummary summary;
  if (!found) return summary;
  VC_TRY_ASSIGN(auto first, stmt.column_opt_text(0));
  if (!first) return summary;  // a run whose template row is gone has no name at all
  // An empty note gets the title "", which still counts as present.
  summary.title = kind == AttachmentKind::Note ? note_title(*first) : std::move(*first);
  if (kind == AttachmentKind::Sketch) {
    // Only the sketch query selects a second column.
    VC_TRY_ASSIGN(summary.thumbnail, stmt.column_opt_text(1));
  }
  return summary;
}

Result<std::vector<Attachment>> task_attachments(db::Core& core, std::string_view task_id) {
  auto locked = core.lock();
  struct Link {
    std::string id, type, target_id;
    std::int64_t created_at;
  };
  // The links are read to the end and the statement goes out of scope before resolve_targets runs
  // its own queries on the same connection.
  std::vector<Link> links;
  {
    VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT id, target_type, target_id, created_at FROM attachments "
                                            "WHERE task_id = ?1 AND deleted_at IS NULL ORDER BY created_at, id"));
    VC_TRY(stmt.bind(1, task_id));
    while (true) {
      VC_TRY_ASSIGN(bool has_row, stmt.step());
      if (!has_row) break;
      Link link;
      VC_TRY_ASSIGN(link.id, stmt.column_text(0));
      VC_TRY_ASSIGN(link.type, stmt.column_text(1));
      VC_TRY_ASSIGN(link.target_id, stmt.column_text(2));
      link.created_at = stmt.column_int64(3);
      links.push_back(std::move(link));
    }
  }
  std::vector<Attachment> out;
  for (auto& link : links) {
    auto kind = kind_from_name(link.type);
    // One unknown kind fails the whole list instead of being skipped.
    if (!kind) return fail_invalid(fmt::format("неизвестный вид вложения: {}", link.type));
    VC_TRY_ASSIGN(TargetSummary target, resolve_targets(locked.conn(), *kind, link.target_id));
    // A link to a deleted target stays in the table but is not shown.
    if (!target.title) continue;
    out.push_back(Attachment{std::move(link.id), std::string(task_id), *kind, std::move(link.target_id),
                             std::move(*target.title), std::move(target.thumbnail), link.created_at});
  }
  return out;
}

// The target itself is not looked up, so a deleted one still lists its tasks.
Result<std::vector<tasks::Task>> attached_tasks(db::Core& core, AttachmentKind kind, std::string_view target_id) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT t.* FROM attachments a "
                                          "JOIN tasks t ON t.id = a.task_id AND t.deleted_at IS NULL "
                                          "WHERE a.target_type = ?1 AND a.target_id = ?2 AND a.deleted_at IS NULL "
                                          "ORDER BY a.created_at, a.id"));
  VC_TRY(stmt.bind_all(kind_name(kind), target_id));
  return tasks::collect_tasks(stmt);
}

// Works in two passes: the first checks every task and collects the links to write, the second
// writes them. A missing task therefore refuses the call before any row has changed.
Result<std::uint32_t> attach(db::Core& core, AttachmentKind kind, std::string_view target_id,
                             const std::vector<std::string>& task_ids) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<std::uint32_t> {
    VC_TRY_ASSIGN(TargetSummary target, resolve_targets(conn, kind, target_id));
    if (!target.title) return fail_invalid(fmt::format("прикреплять нечего: {} нет", target_id));

    struct Link {
      std::string id, task_id;
    };
    std::vector<Link> taken;
    std::set<std::string, std::less<>> seen;
    for (const auto& task_id : task_ids) {
      VC_TRY(tasks::task_not_found(conn, task_id));
      // A repeated task would otherwise get a second new id, which the upsert would never store,
      // and be counted twice.
      if (!seen.insert(task_id).second) continue;
      // There is no deleted_at filter, so a detached row is found and its id reused.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, deleted_at FROM attachments "
                                           "WHERE task_id = ?1 AND target_type = ?2 AND target_id = ?3"));
      VC_TRY(stmt.bind_all(std::string_view(task_id), kind_name(kind), target_id));
      VC_TRY_ASSIGN(bool found, stmt.step());
      if (!found) {
        taken.push_back({db::new_id(), task_id});
        continue;
      }
      if (stmt.column_is_null(1)) continue;  // already attached
      VC_TRY_ASSIGN(std::string existing, stmt.column_text(0));
      taken.push_back({std::move(existing), task_id});
    }
    // Nothing taken up: no row is touched, so no step is recorded.
    if (taken.empty()) return 0u;

    for (const auto& link : taken) VC_TRY(recorder.touch(kTable, link.id));
    // Links created by one call share this created_at, so readers order them by id, not by their
    // place in task_ids.
    std::int64_t now = db::now_ms();
    for (const auto& link : taken) {
      // A detached link comes back with its id and first created_at.
      VC_TRY_ASSIGN(auto stmt, conn.cached("INSERT INTO attachments (id, task_id, target_type, target_id, "
                                           "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5) "
                                           "ON CONFLICT (task_id, target_type, target_id) DO UPDATE SET "
                                           "deleted_at = NULL, updated_at = excluded.updated_at, dirty = 1"));
      VC_TRY(stmt.bind_all(std::string_view(link.id), std::string_view(link.task_id), kind_name(kind), target_id,
                           now));
      VC_TRY(stmt.run());
    }
    // Goes by the links taken, not the tasks passed: three tasks of which two are already attached
    // give the singular label.
    recorder.set_label(taken.size() == 1 ? "Прикрепить к задаче" : "Прикрепить к задачам");
    return static_cast<std::uint32_t>(taken.size());
  });
}

Status detach(db::Core& core, std::string_view task_id, AttachmentKind kind, std::string_view target_id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    std::string id;
    {
      // Only a live link matches, so detaching twice ends in the error below.
      VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id FROM attachments WHERE task_id = ?1 AND target_type = ?2 "
                                           "AND target_id = ?3 AND deleted_at IS NULL"));
      VC_TRY(stmt.bind_all(task_id, kind_name(kind), target_id));
      VC_TRY_ASSIGN(bool found, stmt.step());
      if (!found) return fail_invalid("такого вложения нет");
      VC_TRY_ASSIGN(id, stmt.column_text(0));
    }
    VC_TRY(recorder.touch(kTable, id));
    // The row keeps its id and created_at, which lets a later attach restore it in its old place.
    VC_TRY_ASSIGN(auto stmt, conn.cached("UPDATE attachments SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                         "WHERE id = ?1"));
    VC_TRY(stmt.bind_all(std::string_view(id), db::now_ms()));
    VC_TRY(stmt.run());
    recorder.set_label("Открепить от задачи");
    return {};
  });
}

}  // namespace vindrel_core::attachments
