// The notes feed, one note of it and the tag row above it. Tags are parsed from the
// texts on every read; the index tables are not read here.
#include <algorithm>
#include <map>

#include "notes/notes.hpp"
#include "storage/db.hpp"
#include "text/text.hpp"

namespace vindrel_core::notes {

namespace {

// The live notes in feed order, or the one with `only_id`, with their tags and the
// titles of their live tasks. The caller holds the connection lock.
Result<std::vector<Note>> read_notes(sql::Connection& conn, const std::optional<std::string>& only_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT id, text, pinned, color, task_id, created_at, updated_at FROM notes "
                                       "WHERE deleted_at IS NULL AND (?1 IS NULL OR id = ?1) "
                                       "ORDER BY pinned DESC, created_at DESC, id DESC"));
  VC_TRY(stmt.bind(1, only_id));
  std::vector<Note> notes;
  while (true) {
    VC_TRY_ASSIGN(bool more, stmt.step());
    if (!more) break;
    Note note;
    VC_TRY_ASSIGN(note.id, stmt.column_text(0));
    VC_TRY_ASSIGN(note.text, stmt.column_text(1));
    note.pinned = stmt.column_int64(2) != 0;
    VC_TRY_ASSIGN(note.color, stmt.column_opt_text(3));
    VC_TRY_ASSIGN(note.task_id, stmt.column_opt_text(4));
    note.created_at = stmt.column_int64(5);
    note.updated_at = stmt.column_int64(6);
    notes.push_back(std::move(note));
  }
  for (Note& note : notes) {
    note.tags = parse_tags(note.text);
    if (!note.task_id) continue;
    VC_TRY_ASSIGN(auto title, conn.cached("SELECT title FROM tasks WHERE id = ?1 AND deleted_at IS NULL"));
    VC_TRY(title.bind(1, *note.task_id));
    VC_TRY_ASSIGN(bool found, title.step());
    if (found) {
      VC_TRY_ASSIGN(note.task_title, title.column_text(0));
    }
  }
  return notes;
}

bool contains(std::string_view haystack, std::string_view needle) { return haystack.find(needle) != haystack.npos; }

}  // namespace

Result<std::vector<Note>> list_notes(db::Core& core, const std::optional<std::string>& query,
                                     const std::optional<std::string>& tag) {
  std::optional<std::string> wanted_tag;
  if (tag) {
    std::string_view bare = text::trim(*tag);
    while (bare.starts_with('#')) bare.remove_prefix(1);
    // Only `#` goes: «# идеи» keeps its blank and so matches no tag.
    if (bare.empty()) return fail_invalid("пустой тег");
    wanted_tag = text::fold_case(bare);
  }
  std::string needle = query ? text::search_fold(text::trim(*query)) : std::string();

  std::vector<Note> notes;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(notes, read_notes(locked.conn(), std::nullopt));
  }
  std::erase_if(notes, [&](const Note& note) {
    if (wanted_tag && std::find(note.tags.begin(), note.tags.end(), *wanted_tag) == note.tags.end()) return true;
    if (needle.empty() || contains(text::search_fold(note.text), needle)) return false;
    return std::none_of(note.tags.begin(), note.tags.end(), [&](const std::string& t) { return contains(text::search_fold(t), needle); });
  });
  return notes;
}

Result<std::optional<Note>> find_note(db::Core& core, std::string_view id) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto notes, read_notes(locked.conn(), std::string(id)));
  if (notes.empty()) return std::optional<Note>();
  return std::optional<Note>(std::move(notes.front()));
}

Result<std::vector<TagCount>> tag_counts(db::Core& core) {
  std::vector<std::string> texts;
  {
    auto locked = core.lock();
    VC_TRY_ASSIGN(auto stmt, locked->cached("SELECT text FROM notes WHERE deleted_at IS NULL"));
    VC_TRY_ASSIGN(texts, db::read_ids(stmt));
  }
  // parse_tags gives each tag once, so a note counts once per tag.
  std::map<std::string, std::uint32_t> counts;
  for (const auto& t : texts) {
    for (auto& name : parse_tags(t)) ++counts[std::move(name)];
  }
  std::vector<TagCount> out;
  out.reserve(counts.size());
  for (auto& [name, n] : counts) out.push_back(TagCount{name, n});
  // std::string compares bytes, which for UTF-8 is code point order.
  std::stable_sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) { return a.notes > b.notes; });
  return out;
}

}  // namespace vindrel_core::notes
