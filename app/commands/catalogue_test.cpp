/*
 * Checks the interface schema against the command table, and the committed client and JSON against
 * a fresh rendering. One schema is built for the whole suite and then only read, so the tests can
 * run in any order. They look entries up by name, walk the table and the descriptions by one
 * shared index, or search the rendered TypeScript and the parsed JSON; one test also invokes a
 * command, to see what the frame answers when an argument is left out. Positions, counts and
 * defaults are written out in full, so adding or moving a command means updating them here as well
 * as regenerating the two files.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frame/command.hpp"
#include "frame/invoke.hpp"
#include "json/value.hpp"
#include "storage/db.hpp"
#include "schema/catalogue_json.hpp"
#include "schema/typescript.hpp"
#include "storage/storage_testing.hpp"
#include "managed_state.hpp"

namespace quembly_lib::lib {
namespace {

using schema::Primitive;
using schema::TypeExpr;

class CatalogueTest : public ::testing::Test {
 protected:
  // Describing the whole catalogue is done once per suite, not once per test. The static pointer
  // owns the schema until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { schema_ = new InterfaceSchema(build_interface_schema()); }
  static void TearDownTestSuite() { delete schema_; }

  // Searches by exact name. ADD_FAILURE marks the test as failed without stopping it, so some
  // reference must still be returned: the first entry takes the place of the missing one, and
  // checks made on it afterwards may fail too. The catalogue must not be empty, as front() needs
  // an element.
  const schema::CommandDesc& entry(std::string_view name) {
    for (const auto& c : schema_->commands) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no entry " << name;
    return schema_->commands.front();
  }
  // Spells a type the way the generated client does, so an expectation can be written as
  // TypeScript, such as "TaskView | null".
  std::string ts(const TypeExpr& t) { return schema::typescript_type(schema_->registry, t); }

  static InterfaceSchema* schema_;
};
// Null until SetUpTestSuite runs, so nothing may read the schema during static initialisation.
InterfaceSchema* CatalogueTest::schema_ = nullptr;

// Walks both sequences in step, so a description in the wrong place fails just as a wrong
// description does.
TEST_F(CatalogueTest, DescriptionsAgreeWithHowEachCommandRuns) {
  // The catalogue and dispatch read one table; what a command's description promises
  // (an envelope, a plain value, nothing; async) must be what the frame answers.
  auto table = commands::command_table();
  // This has to stop the test: the loop takes its bound from the table and indexes the schema with
  // it, so a shorter schema would be read past its end.
  ASSERT_EQ(schema_->commands.size(), table.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& spec = table[i];
    const auto& desc = schema_->commands[i];
    EXPECT_EQ(desc.name, spec.name);
    // insert() reports false for a name already in the set. Names must be unique because
    // find_command and the client's calls choose a command by name alone.
    EXPECT_TRUE(names.insert(spec.name).second) << "given twice: " << spec.name;
    EXPECT_EQ(desc.async, spec.kind == commands::Kind::Async) << spec.name;
    // The form fixes the shape of the result: None has no result type, Plain has one whose
    // outermost type is not the envelope, and ValueOrError has the envelope with the value as
    // generic 0 and the error as generic 1. The result is asserted before it is read through.
    switch (spec.result_form) {
      case commands::ResultForm::None: EXPECT_FALSE(desc.result) << spec.name; break;
      case commands::ResultForm::Plain:
        ASSERT_TRUE(desc.result) << spec.name;
        EXPECT_NE(desc.result->path, schema::kResultPath) << spec.name;
        break;
      case commands::ResultForm::ValueOrError:
        ASSERT_TRUE(desc.result) << spec.name;
        EXPECT_EQ(desc.result->path, schema::kResultPath) << spec.name;
        EXPECT_EQ(desc.result->generic_types[1].path, "quembly_lib::commands::CommandError") << spec.name;
        break;
    }
    // Arguments are compared in the spelling the page sends, where task_id is taskId. Two
    // different handler names could become one key there, and one value would then be lost from
    // the arguments object.
    std::set<std::string> keys;
    for (const auto& arg : desc.args) {
      EXPECT_TRUE(keys.insert(schema::camel_case(arg.name)).second) << spec.name << " " << arg.name;
    }
  }
}

TEST_F(CatalogueTest, WireTypesOfTheFrameArguments) {
  // Primitives stay primitives; instants are plain numbers; nothing is unit.
  EXPECT_EQ(entry("task_set_importance").args[1].type, TypeExpr::prim(Primitive::U8));
  EXPECT_EQ(entry("occurrences_in_window").args[0].type, TypeExpr::prim(Primitive::F64));
  EXPECT_EQ(ts(entry("window_items").args[3].type), "TaskView | null");
  // A command with nothing to return still answers in the envelope, with unit as its value type.
  // That differs from the None form, which has no result type at all.
  EXPECT_EQ(entry("task_delete").result->generic_types[0], TypeExpr::unit());
}

TEST_F(CatalogueTest, DefaultsReachTheClientButNotTheFrame) {
  std::string text = schema::render_typescript(*schema_);
  // The default is part of the generated signature, after the parameter's type. The search text
  // runs from the function name to the colon of the return type, so a changed, added or reordered
  // parameter also fails.
  EXPECT_NE(text.find("  folderCreate(name: string, parentId: string | null, position: Position = { kind: \"last\" }): "),
            std::string::npos);
  EXPECT_NE(text.find("  tasksSearch(query: string | null, limit: number = 50): "), std::string::npos);
  EXPECT_NE(text.find("  taskDelete(id: string): "), std::string::npos);
  // Only the generated client fills a left-out argument: the frame still asks for it.
  vindrel_core::testing::CoreFixture core;
  // The state is given a bare pointer to the core. The fixture is declared first and so is
  // destroyed after the state.
  ManagedState state;
  state.core.set(core.core.get());
  std::string answer;
  // parentId is sent as null and position is missing, so position alone is refused. The answer is
  // read as soon as invoke returns, which works only because the callback has run by then.
  invoke(state, "folder_create", R"({"name":"Дом","parentId":null})",
         [&](bool, std::string json) { answer = std::move(json); });
  EXPECT_EQ(answer,
            R"("invalid args `position` for command `folder_create`: command folder_create missing required key position")");
}

// Every argument the pages may leave out, across the whole catalogue, with the value the
// client sends in its place; every other argument must be given.
TEST_F(CatalogueTest, TheClientFillsExactlyTheseLeftOutArguments) {
  const std::string last = "{ kind: \"last\" }";
  // Each key is the command and the handler's own argument name, so snake_case on both sides. Each
  // value is the default as TypeScript text: "null" and "50" are the words put in the signature,
  // not parsed values.
  const std::map<std::string, std::string> expected = {
      {"folder_create position", last},      {"task_move position", last},
      {"roadmap_create position", last},     {"milestone_add_task position", last},
      {"template_create position", last},    {"item_create position", last},
      {"task_set_shown schedule", "null"},   {"window_items view", "null"},
      {"habits include_archived", "false"},  {"habit_window include_archived", "false"},
      {"focus_start target_ms", "null"},     {"run_start name", "null"},
      {"notes query", "null"},               {"notes tag", "null"},
      {"note_to_task folder_id", "null"},    {"sketch_create name", "null"},
      {"tasks_search limit", "50"},
  };
  std::map<std::string, std::string> defaults;
  for (const auto& c : schema_->commands) {
    for (const auto& a : c.args) {
      // An empty default text marks an argument that must be given. Skipping those leaves exactly
      // the arguments the client may fill.
      if (!a.default_value.empty()) defaults[fmt::format("{} {}", c.name, a.name)] = std::string(a.default_value);
    }
  }
  // Comparing whole maps catches a default that has gone, one that has changed and one that nobody
  // listed.
  EXPECT_EQ(defaults, expected);
}

// A note's colour is the one field read by its own reader: it says so in its
// attributes, with the override that fixes its type to the nullable of a nullable text.
// The other clearable fields of the patches read the same way but carry neither mark.
TEST_F(CatalogueTest, OnlyTheNoteColourIsDescribedWithItsOwnReader) {
  // Each attribute as "key=true", in the order inserted.
  const auto marks_of = [](const schema::FieldDesc& f) {
    std::vector<std::string> out;
    for (const auto& a : f.attributes) {
      // The value is a variant: get_if gives null when it holds text, and only then is the text
      // read.
      const bool* flag = std::get_if<bool>(&a.value);
      out.push_back(fmt::format("{}={}", a.key, flag ? (*flag ? "true" : "false") : std::get<std::string>(a.value)));
    }
    return out;
  };
  const auto* patch = schema_->registry.find("vindrel_core::notes::NotePatch");
  ASSERT_NE(patch, nullptr);
  const auto& fields = patch->definition->fields;
  // Three fields are asserted because the lines below index up to fields[2].
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_TRUE(fields[0].attributes.empty());
  EXPECT_TRUE(fields[1].attributes.empty());
  EXPECT_EQ(fields[2].name, "color");
  // The order counts here: the override was inserted before the reader mark.
  EXPECT_EQ(marks_of(fields[2]), (std::vector<std::string>{"type_override=true", "deserialize_with=true"}));
  const TypeExpr& color = fields[2].data_type();
  // The type is unwrapped one level at a time, and each assertion guards the items[0] that the
  // next line reads. Inside the two nullable levels is an inline reference whose definition is the
  // string primitive.
  ASSERT_EQ(color.kind, TypeExpr::Kind::Nullable);
  ASSERT_EQ(color.items[0].kind, TypeExpr::Kind::Nullable);
  EXPECT_TRUE(color.items[0].items[0].is_inline_ref());
  EXPECT_EQ(color.items[0].items[0].definition.front(), TypeExpr::prim(Primitive::String));

  std::vector<std::string> own_readers;
  // The sweep covers the whole registry, not just NotePatch, so a field elsewhere that gains its
  // own reader appears in the list and fails the comparison.
  for (const auto& path : schema_->registry.order()) {
    const auto* type = schema_->registry.find(path);
    if (!type || !type->definition) continue;
    // These pointers lead into the registry's own field lists. They stay valid because nothing is
    // added to the registry during the sweep.
    std::vector<const schema::FieldDesc*> all;
    for (const auto& f : type->definition->fields) all.push_back(&f);
    // The fields of an enum's variants are kept apart from a record's fields and have to be
    // gathered as well.
    for (const auto& v : type->definition->variants) {
      for (const auto& f : v.fields) all.push_back(&f);
    }
    for (const auto* f : all) {
      const bool own = std::any_of(f->attributes.begin(), f->attributes.end(),
                                   [](const auto& a) { return a.key == schema::kOwnDeserializer; });
      if (own) own_readers.push_back(fmt::format("{} {}", path, f->name));
    }
  }
  EXPECT_EQ(own_readers, std::vector<std::string>{"vindrel_core::notes::NotePatch color"});
}

TEST_F(CatalogueTest, DocumentationIsStoredLineByLine) {
  EXPECT_EQ(entry("core_info").doc, "");
  EXPECT_EQ(entry("task_move").doc, " Одно перетаскивание — один вызов и один шаг истории.");
  EXPECT_EQ(entry("window_items").doc,
            " Всё, что занимает время в окне дат: обычные задачи и вхождения повторяющихся.\n"
            " Пояс нужен режиму «весь день»: календарная дата без пояса не превращается в момент.\n"
            " `view` — отбор раздела: только задачи с его поднятым флагом; пусто — всё.");
  // The same layout is required of each documented command: a leading space and no line feed at
  // the end. Empty texts are skipped first, since front() and back() need a character.
  for (const auto& c : schema_->commands) {
    if (c.doc.empty()) continue;
    EXPECT_EQ(c.doc.front(), ' ') << c.name;
    EXPECT_NE(c.doc.back(), '\n') << c.name;
  }
  EXPECT_EQ(entry("focus_mini_hide").doc,
            " Меню мини-окна: «Скрыть» (до конца идущей сессии) или «Не показывать»\n"
            " (та же настройка, что в Настройках).");
  EXPECT_EQ(entry("update_install").doc,
            " ПК: скачать и поставить найденное обновление, затем перезапуск. Телефон: открыть\n"
            " страницу загрузок.");
  EXPECT_EQ(entry("sync_nudge").doc,
            " Повод свериться: интерфейс перешёл в другой раздел. Сверку делает фоновый поток,\n"
            " и не чаще раза в десять секунд; команда возвращается сразу.");
  EXPECT_EQ(entry("sync_status").doc, "");
}

// The four sync entries: three asynchronous ones in the envelope, and the nudge, which
// answers nothing at all (not the unit value).
TEST_F(CatalogueTest, SyncEntriesAndTheirRecords) {
  // Each pair is a command and the path of the type it returns inside the envelope, which is the
  // envelope's generic 0.
  for (auto [name, value] : {std::pair{"sync_now", "vindrel_core::sync::SyncReport"},
                             std::pair{"sync_status", "vindrel_core::sync::SyncStatus"},
                             std::pair{"sync_usage", "vindrel_core::sync::SyncUsage"}}) {
    const auto& e = entry(name);
    EXPECT_TRUE(e.async) << name;
    EXPECT_TRUE(e.args.empty()) << name;
    ASSERT_TRUE(e.result) << name;
    EXPECT_EQ(e.result->generic_types[0].path, value) << name;
  }
  const auto& nudge = entry("sync_nudge");
  EXPECT_FALSE(nudge.async);
  EXPECT_TRUE(nudge.args.empty());
  EXPECT_FALSE(nudge.result);

  // ASSERT macros return without a value and cannot be used in a lambda that returns one, so a
  // missing type is only reported here. The path must name a registered type that has a
  // definition.
  const auto fields = [&](std::string_view path) -> const std::vector<schema::FieldDesc>& {
    const auto* type = schema_->registry.find(path);
    EXPECT_NE(type, nullptr) << path;
    return type->definition->fields;
  };
  // Exactly one override mark counts: a field carrying it twice would be treated as not
  // overridden.
  const auto overridden = [](const schema::FieldDesc& f) {
    return std::count_if(f.attributes.begin(), f.attributes.end(),
                         [](const auto& a) { return a.key == schema::kTypeOverride; }) == 1;
  };
  // The time and the byte counts are numbers by override; the counters are u32.
  const auto& status = fields("vindrel_core::sync::SyncStatus");
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(status[1].name, "last_synced_at");
  // Not optional but nullable: the key is part of every status, and its value may be null.
  EXPECT_FALSE(status[1].optional);
  EXPECT_EQ(status[1].data_type().kind, TypeExpr::Kind::Nullable);
  EXPECT_TRUE(overridden(status[1]));
  EXPECT_EQ(status[2].data_type(), TypeExpr::prim(Primitive::U32));
  EXPECT_FALSE(overridden(status[2]));
  for (const auto& f : fields("vindrel_core::sync::SyncUsage")) EXPECT_TRUE(overridden(f)) << f.name;
  for (const auto& f : fields("vindrel_core::sync::SyncReport")) {
    EXPECT_EQ(f.data_type(), TypeExpr::prim(Primitive::U32)) << f.name;
    EXPECT_FALSE(overridden(f)) << f.name;
  }
}

// Entry numbers are 1-based positions in the catalogue, as the pages' client lists them.
TEST_F(CatalogueTest, EntriesRunAndAnswerAsTheirPositionsSay) {
  auto table = commands::command_table();
  ASSERT_EQ(table.size(), 183u);
  std::set<std::size_t> async, none, plain;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].kind == commands::Kind::Async) async.insert(i + 1);
    if (table[i].result_form == commands::ResultForm::None) none.insert(i + 1);
    if (table[i].result_form == commands::ResultForm::Plain) plain.insert(i + 1);
  }
  std::set<std::size_t> expected_async = {68, 69, 70, 71, 86, 87, 89, 90, 91, 180, 181, 182};
  // The range 74 to 84 includes both ends and adds 11 entries to the 12 above, 23 asynchronous
  // commands in all.
  for (std::size_t n = 74; n <= 84; ++n) expected_async.insert(n);
  EXPECT_EQ(async, expected_async);
  // How a command runs and what it answers are separate choices: 180 and 182 are asynchronous and
  // plain, while 181 is asynchronous and, being in neither of these sets, answers in the envelope.
  EXPECT_EQ(none, (std::set<std::size_t>{72, 85, 174, 176}));
  EXPECT_EQ(plain, (std::set<std::size_t>{73, 177, 179, 180, 182}));
}

TEST_F(CatalogueTest, RegistryHoldsEachRecordOnce) {
  const auto& order = schema_->registry.order();
  // A repeated path would make the set smaller than the list.
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size());
  auto under = [&](std::string_view prefix) {
    return std::count_if(order.begin(), order.end(), [&](const std::string& p) { return p.starts_with(prefix); });
  };
  // The core's records and the application's own types, beside the generic builtins
  // (text, lists, the result envelope).
  EXPECT_EQ(under("vindrel_core::"), 74);
  // Both counts change when a command or an event first mentions a new named type under that
  // prefix, or when the last mention of one goes.
  EXPECT_EQ(under("quembly_lib::"), 11);
}

TEST_F(CatalogueTest, SharedTypesAreDescribedOnceAndEventsLast) {
  const auto& order = schema_->registry.order();
  for (std::string_view path : {"vindrel_core::tasks::Task", "vindrel_core::attachments::AttachmentKind",
                                "quembly_lib::commands::CommandError", "vindrel_core::recurrence::Recurrence"}) {
    EXPECT_EQ(std::count(order.begin(), order.end(), path), 1) << path;
  }
  // "core_info" is the first entry, so CoreInfo and CommandError are described first.
  auto pos = [&](std::string_view p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
  EXPECT_LT(pos("vindrel_core::db::CoreInfo"), pos("quembly_lib::commands::CommandError"));
  EXPECT_LT(pos("quembly_lib::commands::CommandError"), pos("vindrel_core::folders::Folder"));
  ASSERT_EQ(schema_->events.size(), 3u);
  EXPECT_EQ(schema_->events[0].name, "core-changed");
  EXPECT_EQ(schema_->events[2].name, "update-state");
  // The event table uses the id as its key, so two events sharing one would leave only the later
  // name.
  EXPECT_NE(schema_->events[0].id, schema_->events[1].id);
  // "update_state" describes UpdateState; the event entries describe only the payloads
  // no command mentions, so those come last.
  EXPECT_EQ(std::count(order.begin(), order.end(), "quembly_lib::updates::UpdateState"), 1);
  EXPECT_LT(pos("quembly_lib::updates::UpdateState"), pos("quembly_lib::commands::CoreChanged"));
  EXPECT_EQ(order.end()[-2], "quembly_lib::commands::CoreChanged");
  EXPECT_EQ(order.back(), "quembly_lib::sync::SyncFinished");
  // The result type's one entry holds the generic definition.
  const auto* result = schema_->registry.find(schema::kResultPath);
  ASSERT_NE(result, nullptr);
  // Commands use the envelope with many different values, yet it is registered once, with its
  // first field typed as the parameter T and not as any one command's value.
  EXPECT_EQ(result->generics, (std::vector<std::string>{"T", "E"}));
  EXPECT_EQ(result->definition->fields[0].data_type(), TypeExpr::param("T"));
}

TEST_F(CatalogueTest, CommittedClientMatchesAFreshGeneration) {
  // Binary mode keeps the bytes as they are on disk, so a change of line endings counts as a
  // difference too.
  std::ifstream in(std::string(PLAVO_SOURCE_DIR) + "/web/src/bindings.ts", std::ios::binary);
  ASSERT_TRUE(in) << "web/src/bindings.ts is missing; build the \"bindings\" target";
  std::stringstream committed;
  committed << in.rdbuf();
  // The comparison sits inside EXPECT_TRUE so that a stale file prints the hint below, not two
  // whole files.
  EXPECT_TRUE(committed.str() == schema::render_typescript(*schema_))
      << "web/src/bindings.ts is stale; build the \"bindings\" target";
}

// Works as the client check above does, for the JSON rendering. A change to the catalogue makes
// both files stale, and the one target rebuilds them.
TEST_F(CatalogueTest, CommittedCatalogueJsonMatchesAFreshGeneration) {
  std::ifstream in(std::string(PLAVO_SOURCE_DIR) + "/web/src/catalogue.json", std::ios::binary);
  ASSERT_TRUE(in) << "web/src/catalogue.json is missing; build the \"bindings\" target";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == schema::render_catalogue_json(*schema_))
      << "web/src/catalogue.json is stale; build the \"bindings\" target";
}

// The JSON reads back as the table: one entry per command, in order, with the forms the
// table gives, handler argument names, and documentation split at its line feeds.
TEST_F(CatalogueTest, CatalogueJsonCarriesEveryEntryAsTheTableHasIt) {
  auto parsed = json::parse(schema::render_catalogue_json(*schema_));
  ASSERT_TRUE(parsed) << parsed.error();
  const auto& entries = parsed->as_array();
  const auto& table = commands::command_table();
  // Guards the loop, which uses the table's size to index the parsed entries.
  ASSERT_EQ(entries.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const json::Value& entry = entries[i];
    const commands::CommandSpec& spec = table[i];
    // Adds the command's name to any failure in this pass of the loop, so the checks need not
    // repeat it.
    SCOPED_TRACE(spec.name);
    EXPECT_EQ(entry.find("name")->as_string(), spec.name);
    EXPECT_EQ(entry.find("async")->as_bool(), spec.kind == commands::Kind::Async);
    const std::string form = entry.find("result")->as_string();
    EXPECT_EQ(form, spec.result_form == commands::ResultForm::None    ? "none"
                    : spec.result_form == commands::ResultForm::Plain ? "plain"
                                                            : "value_or_error");
    // Puts the text together again with a line feed between lines and none after the last: the
    // lines "a" and "b" give "a\nb", and an empty array gives an empty text.
    std::string doc;
    const auto& lines = entry.find("doc")->as_array();
    for (std::size_t l = 0; l < lines.size(); ++l) doc += (l > 0 ? "\n" : "") + lines[l].as_string();
    EXPECT_EQ(doc, spec.doc);
  }
  // The name must be in the catalogue, because the search result is read without a check.
  const auto find = [&](std::string_view name) -> const json::Value& {
    return *std::find_if(entries.begin(), entries.end(), [&](const json::Value& e) { return e.find("name")->as_string() == name; });
  };
  const auto& args = find("account_password_check").find("args")->as_array();
  ASSERT_EQ(args.size(), 2u);
  // The names keep the order in which the handler takes its arguments.
  EXPECT_EQ(args[0].as_string(), "password");
  EXPECT_EQ(args[1].as_string(), "email");
  EXPECT_TRUE(find("account_status").find("args")->as_array().empty());
}

TEST_F(CatalogueTest, ClientFunctionsUseCamelCaseAndTheEnvelope) {
  std::string text = schema::render_typescript(*schema_);
  // The function and its parameters are in camelCase, while the name handed to invoke stays in
  // snake_case, since the table is searched by exact bytes.
  EXPECT_NE(text.find("  taskSetShowInCalendar(id: string, show: boolean): Promise<CommandResult<Task>> {\n"
                      "    return envelope<Task>(invoke(\"task_set_show_in_calendar\", { id, show }));"),
            std::string::npos);
  EXPECT_NE(text.find("  coreInfo(): Promise<CommandResult<CoreInfo>> {\n"
                      "    return envelope<CoreInfo>(invoke(\"core_info\", {}));"),
            std::string::npos);
  EXPECT_NE(text.find("attach(kind: AttachmentKind, targetId: string, taskIds: string[])"), std::string::npos);
  EXPECT_NE(text.find("  coreChanged: typedEvent<CoreChanged>(\"core-changed\"),"), std::string::npos);
  EXPECT_NE(text.find("  | { kind: \"interval\"; start_at: number; end_at: number }"), std::string::npos);
  EXPECT_NE(text.find("  | { kind: \"before\"; id: string }"), std::string::npos);
  // The functions follow catalogue order, so core_info, the first entry, comes before
  // open_data_folder.
  EXPECT_LT(text.find("coreInfo("), text.find("openDataFolder("));
}

}  // namespace
}  // namespace quembly_lib::lib
