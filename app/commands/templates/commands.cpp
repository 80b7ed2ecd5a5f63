/*
 * Appends the checklist commands to the command table, each tying a core function to its public
 * name, its JSON arguments and, where useful, a doc for the pages. No logic lives here: a call
 * goes from the named arguments straight to the core function. The order of the lines is the order
 * in the catalogue, which commands_test.cpp checks, and the order of the Arg entries is the
 * parameter order of the generated client.
 */
#include "templates/commands.hpp"

#include "storage/records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace {

namespace vt = vindrel_core::templates;
using vindrel_core::sort_key::Position;
using vt::TemplatePatch;
using Text = std::string;
using OptText = std::optional<std::string>;

}  // namespace

// Only appends, so the place of this block in the catalogue depends on when the caller runs it
// among the other groups.
void add_template_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vt::list_templates>("templates", kInCall));
  t.push_back(make_command<&vt::template_view, Arg<"id", Text>>(
      "template", kInCall, " Шаблон целиком: секции, пункты и история прогонов — один запрос на весь экран."));
  // With kLastPosition the position may be left out; the new template then goes to the end. Moving
  // has no such default, so the caller must say where to.
  t.push_back(make_command<&vt::create_template, Arg<"name", Text>, Arg<"position", Position, kLastPosition>>(
      "template_create", kInCall));
  t.push_back(make_command<&vt::update_template, Arg<"id", Text>, Arg<"patch", TemplatePatch>>(
      "template_update", kInCall, " В `patch` пропущенное поле значит «не трогать», а `null` — «стереть»."));
  t.push_back(make_command<&vt::move_template, Arg<"id", Text>, Arg<"position", Position>>("template_move", kInCall));
  t.push_back(make_command<&vt::delete_template, Arg<"id", Text>>(
      "template_delete", kInCall, " Удаляет шаблон с секциями и пунктами. Прогоны остаются в истории."));
  t.push_back(make_command<&vt::duplicate_template, Arg<"id", Text>>("template_duplicate", kInCall));
  t.push_back(make_command<&vt::create_section, Arg<"template_id", Text>, Arg<"title", Text>>("section_create",
                                                                                                 kInCall));
  t.push_back(make_command<&vt::rename_section, Arg<"id", Text>, Arg<"title", Text>>("section_rename", kInCall));
  t.push_back(make_command<&vt::delete_section, Arg<"id", Text>>(
      "section_delete", kInCall, " Удаляет секцию; её пункты переезжают в шаблон вне секций."));
  // section_id may be null for an item outside sections, yet it has no default, so the generated
  // client still asks for it. position has one and becomes optional there.
  t.push_back(make_command<&vt::create_item, Arg<"template_id", Text>, Arg<"section_id", OptText>, Arg<"text", Text>,
                           Arg<"position", Position, kLastPosition>>("item_create", kInCall));
  t.push_back(make_command<&vt::rename_item, Arg<"id", Text>, Arg<"text", Text>>("item_rename", kInCall));
  t.push_back(make_command<&vt::move_item, Arg<"id", Text>, Arg<"section_id", OptText>, Arg<"position", Position>>(
      "item_move", kInCall));
  t.push_back(make_command<&vt::delete_item, Arg<"id", Text>>("item_delete", kInCall));
  // kNull makes the name optional in the client, unlike the plain OptText of run_rename, where
  // null has to be passed on purpose.
  t.push_back(make_command<&vt::start_run, Arg<"template_id", Text>, Arg<"run_date", Text>,
                           Arg<"name", OptText, kNull>>(
      "run_start", kInCall,
      " «Использовать»: копия пунктов шаблона в новый прогон. День приходит из интерфейса —\n"
      " какой сегодня день, ядро не угадывает."));
  t.push_back(make_command<&vt::run_view, Arg<"id", Text>>("run", kInCall));
  t.push_back(make_command<&vt::list_runs>("runs", kInCall));
  t.push_back(make_command<&vt::rename_run, Arg<"id", Text>, Arg<"name", OptText>>("run_rename", kInCall));
  t.push_back(make_command<&vt::check_run_item, Arg<"id", Text>, Arg<"checked", bool>>("run_item_check", kInCall));
  // Answers with a number: 2 for a fresh run of two items in the test.
  t.push_back(make_command<&vt::check_all_run_items, Arg<"run_id", Text>, Arg<"checked", bool>>(
      "run_check_all", kInCall, " «Отметить всё» и «Сбросить» — один шаг истории на весь прогон."));
  // Takes the title of a section, not an id, because a run holds copies and does not point back to
  // the template's sections.
  t.push_back(make_command<&vt::add_run_item, Arg<"run_id", Text>, Arg<"section_title", OptText>, Arg<"text", Text>>(
      "run_item_add", kInCall));
  t.push_back(make_command<&vt::delete_run_item, Arg<"id", Text>>("run_item_delete", kInCall));
  t.push_back(make_command<&vt::run_item_to_template, Arg<"id", Text>>(
      "run_item_to_template", kInCall, " «Добавить в шаблон»: разовый пункт прогона становится пунктом эталона."));
  // The flag carries the wanted state, so the command does not toggle: sending true twice asks for
  // the same thing twice.
  t.push_back(make_command<&vt::finish_run, Arg<"id", Text>, Arg<"finished", bool>>("run_finish", kInCall));
  t.push_back(make_command<&vt::delete_run, Arg<"id", Text>>("run_delete", kInCall));
  t.push_back(make_command<&vt::run_to_template, Arg<"id", Text>, Arg<"name", Text>>("run_to_template", kInCall));
}

}  // namespace quembly_lib::commands
