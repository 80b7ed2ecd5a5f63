// Notes: short plain texts of the notes feed with a pin, a palette colour and a link to
// the task made from them. Tags are never entered on their own: they are read out of
// the text (`#word`), and the tables `tags` and `note_tags` are an index of the texts
// that serves sync and undo. The text stays the source of truth: every read that shows
// tags parses them again.
//
// Row-level functions take the open connection of `Core`; the caller holds its lock and,
// for writes, its transaction, and rolls back after an error. Functions taking a Core
// lock it themselves: a write runs one transaction and records one undo step (kind
// `notes`), a read opens no transaction. The tables and their change kinds are declared in
// tables.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.hpp"
#include "storage/history.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::notes {

inline constexpr std::size_t kMaxNoteChars = 10'000;
// A longer body after `#` is no tag at all, not a shortened one.
inline constexpr std::size_t kMaxTagChars = 64;
// A task title made from a note is cut to this many characters and "…".
inline constexpr std::size_t kMaxTaskTitleChars = 120;

struct Note {
  std::string id;
  std::string text;
  bool pinned = false;
  std::optional<std::string> color;
  std::optional<std::string> task_id;
  std::optional<std::string> task_title;  // only while that task is live
  std::vector<std::string> tags;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  bool operator==(const Note&) const = default;
};

// One tag of the row above the feed: how many live notes carry it in their text.
struct TagCount {
  std::string name;
  std::uint32_t notes = 0;
  bool operator==(const TagCount&) const = default;
};

// The argument of "note_update": an absent field keeps its value; `color` holds an inner
// none to clear the colour.
struct NotePatch {
  std::optional<std::string> text;
  std::optional<bool> pinned;
  std::optional<std::optional<std::string>> color;
};

// ---- Rules (no database).

// The text to store: trimmed of Unicode white space; "пустая записка", "записка длиннее
// {} символов" (10000, counted in code points).
Result<std::string> check_note_text(std::string_view text);
// The tags of a text, each once, lower case, without `#`, in order of first appearance.
std::vector<std::string> parse_tags(std::string_view text);
// The title of a task made from a note's stored text: the words of its first line
// without the tags (the line itself when it holds only tags), cut at a word past the
// middle when longer than kMaxTaskTitleChars.
std::string task_title(std::string_view stored_text);

// ---- Row level.

// "записки {} нет" unless a live note has this id.
Result<std::string> note_text(sql::Connection& conn, std::string_view id);
// The live links of the note.
Result<std::vector<history::RowRef>> note_tag_ids(sql::Connection& conn, std::string_view note_id);
// The `tags` rows of the names that have one, deleted rows included, in the order of the names.
Result<std::vector<history::RowRef>> find_tag_id(sql::Connection& conn, const std::vector<std::string>& names);

// What making a note's links match a list of tags writes. The ids of rows still to be
// inserted are chosen here, so that a step can snapshot them before they exist and its
// undo removes them again.
struct TagPlan {
  struct Take {
    std::string name;
    std::string tag_id;
    bool tag_exists = false;  // else the tag row is inserted under tag_id
    std::string link_id;      // a dead link of the pair is revived under its own id
  };
  std::vector<std::string> drop_links;  // live links whose tag left the text
  std::vector<Take> take;               // tags of the text without a live link
  // Every row the plan writes: dropped links, then per taken tag its tag row and link.
  std::vector<history::RowRef> rows() const;
};
Result<TagPlan> plan_note_tags(sql::Connection& conn, std::string_view note_id, const std::vector<std::string>& tags);
// Writes the plan with `now`; returns the links it soft-deleted, revived or created.
Result<std::vector<history::RowRef>> apply_tag_plan(sql::Connection& conn, std::string_view note_id,
                                                    const TagPlan& plan, std::int64_t now);
// Both of the above for the tags of `text`.
Result<std::vector<history::RowRef>> save_note_tags(sql::Connection& conn, std::string_view note_id,
                                                    std::string_view text, std::int64_t now);

// ---- Reads on the Core.

// "notes": pinned first, then newest first (ties by greater id). `tag` keeps the notes
// carrying it ("#" and case do not matter; blank: "пустой тег"); `query` keeps the notes
// whose text or one of whose tags contains it, case-insensitively.
Result<std::vector<Note>> list_notes(db::Core& core, const std::optional<std::string>& query,
                                     const std::optional<std::string>& tag);
// "note": the live note with exactly this id, or none.
Result<std::optional<Note>> find_note(db::Core& core, std::string_view id);
// "note_tags": every tag of a live note's text with its number of notes; greater count
// first, then by name in code point order.
Result<std::vector<TagCount>> tag_counts(db::Core& core);

// ---- Writes on the Core.

// "Новая записка".
Result<Note> create_note(db::Core& core, std::string_view text);
// "Правка записки" with a text, else "Закрепить записку" with a pin, else "Цвет записки"
// (also for an empty patch); a colour must be a palette key: "нет такого цвета: {}".
Status update_note(db::Core& core, std::string_view id, const NotePatch& patch);
// The bulk delete (storage/bulk_delete.hpp): with each note its live note_tags; the tags
// themselves stay.
Status delete_notes(db::Core& core, const std::vector<std::string>& ids);
// "Удаление записки".
Status delete_note(db::Core& core, std::string_view id);
// Two steps: the task ("Новая задача", in `folder_id` or no folder, last in its list),
// then "Записка в задачу", which points the note at it. If the second fails, the task
// stays and the note keeps its old link.
Result<tasks::Task> note_to_task(db::Core& core, std::string_view id, const std::optional<std::string>& folder_id);

}  // namespace vindrel_core::notes
