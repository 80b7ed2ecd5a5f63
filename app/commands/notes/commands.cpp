/*
 * Registers the note functions of the core as commands by appending them to the caller's table,
 * with no wrapper code between. The order of the calls is the catalogue order, which the catalogue
 * test checks.
 */
#include "notes/commands.hpp"

#include "tasks/records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace {

namespace vn = vindrel_core::notes;
using vn::NotePatch;
using Text = std::string;
using OptText = std::optional<std::string>;

}  // namespace

void add_note_commands(std::vector<CommandSpec>& t) {
  // `kNull` makes an argument optional: a key left out and an explicit null both mean no filter,
  // whereas an empty `tag` string is refused by the core.
  t.push_back(make_command<&vn::list_notes, Arg<"query", OptText, kNull>, Arg<"tag", OptText, kNull>>(
      "notes", kInCall, " Лента записок. `query` ищет в тексте и тегах, `tag` оставляет записки с этим тегом."));
  t.push_back(make_command<&vn::find_note, Arg<"id", Text>>("note", kInCall));
  t.push_back(make_command<&vn::tag_counts>("note_tags", kInCall));
  t.push_back(make_command<&vn::create_note, Arg<"text", Text>>("note_create", kInCall));
  t.push_back(make_command<&vn::update_note, Arg<"id", Text>, Arg<"patch", NotePatch>>(
      "note_update", kInCall, " В `patch` пропущенное поле значит «не трогать», а `null` — «стереть»."));
  t.push_back(make_command<&vn::delete_note, Arg<"id", Text>>("note_delete", kInCall));
  t.push_back(make_command<&vn::note_to_task, Arg<"id", Text>, Arg<"folder_id", OptText, kNull>>(
      "note_to_task", kInCall, " «Превратить в задачу». Записка остаётся и помнит созданную задачу."));
}

}  // namespace quembly_lib::commands
