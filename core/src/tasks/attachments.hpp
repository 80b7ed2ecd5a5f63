// Attachments: links from a task to a sketch, a template run or a note. One row per
// (task, kind, target); detaching soft-deletes it and attaching again brings the same
// row back. Writes record one undo step (change kind `attachments`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::attachments {

inline constexpr std::size_t kNoteTitleChars = 80;

enum class AttachmentKind { Sketch, Run, Note };

// "sketch", "run", "note" (also the stored target_type).
std::string_view kind_name(AttachmentKind kind);
std::optional<AttachmentKind> kind_from_name(std::string_view name);

struct Attachment {
  std::string id;
  std::string task_id;
  AttachmentKind kind = AttachmentKind::Sketch;
  std::string target_id;
  std::string title;
  std::optional<std::string> thumbnail;  // sketches only, once drawn
  std::int64_t created_at = 0;
  bool operator==(const Attachment&) const = default;
};

// A resolved target; no title means it is missing or deleted.
struct TargetSummary {
  std::optional<std::string> title;
  std::optional<std::string> thumbnail;
};

Result<TargetSummary> resolve_targets(sql::Connection& conn, AttachmentKind kind, std::string_view target_id);
// The first line, trimmed, cut to 80 characters with "…".
std::string note_title(std::string_view text);

// "task_attachments": live links with a live target, oldest first.
Result<std::vector<Attachment>> task_attachments(db::Core& core, std::string_view task_id);
// "attached_tasks": live tasks carrying the target, in the order the links were made.
Result<std::vector<tasks::Task>> attached_tasks(db::Core& core, AttachmentKind kind, std::string_view target_id);
// "attach": the number of links made or brought back; undo step "Прикрепить к задаче"
// or "Прикрепить к задачам" by count, none when nothing changed.
Result<std::uint32_t> attach(db::Core& core, AttachmentKind kind, std::string_view target_id,
                             const std::vector<std::string>& task_ids);
// "detach": undo step "Открепить от задачи".
Status detach(db::Core& core, std::string_view task_id, AttachmentKind kind, std::string_view target_id);

}  // namespace vindrel_core::attachments
