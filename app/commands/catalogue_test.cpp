#include "catalogue.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "frame/command.hpp"
#include "schema/typescript.hpp"

namespace quembly_lib::lib {
namespace {

using schema::Primitive;
using schema::TypeExpr;

class CatalogueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { schema_ = new InterfaceSchema(build_interface_schema()); }
  static void TearDownTestSuite() { delete schema_; }

  const schema::CommandDesc& entry(std::string_view name) {
    for (const auto& c : schema_->commands) {
      if (c.name == name) return c;
    }
    ADD_FAILURE() << "no entry " << name;
    return schema_->commands.front();
  }
  std::string ts(const TypeExpr& t) { return schema::typescript_type(schema_->registry, t); }

  static InterfaceSchema* schema_;
};
InterfaceSchema* CatalogueTest::schema_ = nullptr;

TEST_F(CatalogueTest, EntriesFollowCatalogueOrder) {
  // Entries 1 to 39, 159 to 174 and 176 to 181, in that order.
  const std::vector<std::string_view> expected = {
      "core_info", "open_data_folder", "settings_get", "settings_set", "folders", "folder_create", "folder_rename",
      "folder_move", "folder_delete", "folder_open_task_count", "task", "tasks_in_folder", "folder_tasks", "subtasks",
      "task_create", "task_set_title", "task_set_description", "task_set_color", "task_set_importance",
      "task_set_schedule", "task_set_show_in_calendar", "task_set_shown", "task_unschedule", "task_set_status",
      "task_move", "task_delete", "recurrence", "task_set_recurrence", "task_clear_recurrence", "window_items",
      "overdue_deadlines", "occurrences_in_window", "task_occurrences", "next_occurrence", "occurrence_skip",
      "occurrence_edit", "occurrence_restore", "occurrence_set_status", "recurrence_split", "tasks_search",
      "task_attachments", "attached_tasks", "attach", "detach", "habits_delete", "templates_delete", "runs_delete",
      "focus_sessions_delete", "roadmaps_delete", "milestones_delete", "notes_delete", "undo", "redo",
      "history_labels", "focus_mini_open", "focus_mini_hide", "tray_menu", "autostart", "autostart_set",
      "update_state", "update_check", "update_install"};
  ASSERT_EQ(schema_->commands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(schema_->commands[i].name, expected[i]) << i;

  int inline_count = 0;
  for (const auto& spec : commands::command_table()) inline_count += spec.kind == commands::Kind::Inline;
  // The 27 inline commands less "habits" and "habit", whose core is not built.
  EXPECT_EQ(inline_count, 25);
}

TEST_F(CatalogueTest, ArgumentsAreWhatThePageSends) {
  struct Case {
    std::string_view command;
    std::vector<std::pair<std::string_view, std::string>> args;
    std::string value;  // the value type of the value-or-error result
  };
  const Case cases[] = {
      {"core_info", {}, "CoreInfo"},
      {"folders", {}, "Folder[]"},
      {"folder_create", {{"name", "string"}, {"parent_id", "string | null"}, {"position", "Position"}}, "Folder"},
      {"folder_open_task_count", {{"folder_id", "string | null"}}, "number"},
      {"task", {{"id", "string"}}, "Task | null"},
      {"subtasks", {{"parent_id", "string"}}, "Task[]"},
      {"folder_tasks",
       {{"folder_id", "string | null"}, {"sort", "TaskSort"}, {"descending", "boolean"}, {"timezone", "string"}},
       "Task[]"},
      {"task_set_schedule", {{"id", "string"}, {"schedule", "Schedule"}}, "Task"},
      {"task_set_shown",
       {{"id", "string"}, {"view", "TaskView"}, {"show", "boolean"}, {"schedule", "Schedule | null"}},
       "Task"},
      {"task_delete", {{"id", "string"}}, "null"},
      {"recurrence", {{"task_id", "string"}}, "Recurrence | null"},
      {"window_items",
       {{"from_ms", "number"}, {"to_ms", "number"}, {"timezone", "string"}, {"view", "TaskView | null"}},
       "WindowItem[]"},
      {"next_occurrence", {{"task_id", "string"}, {"from_ms", "number"}}, "Occurrence | null"},
      {"recurrence_split", {{"task_id", "string"}, {"from_date", "string"}, {"patch", "OccurrencePatch"}}, "Task"},
      {"tasks_search", {{"query", "string | null"}, {"limit", "number"}}, "Task[]"},
      {"attach", {{"kind", "AttachmentKind"}, {"target_id", "string"}, {"task_ids", "string[]"}}, "number"},
      {"notes_delete", {{"ids", "string[]"}}, "null"},
      {"undo", {}, "string | null"},
      {"history_labels", {}, "HistoryLabels"},
  };
  for (const auto& c : cases) {
    const auto& e = entry(c.command);
    ASSERT_EQ(e.args.size(), c.args.size()) << c.command;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(e.args[i].name, c.args[i].first) << c.command;
      EXPECT_EQ(ts(e.args[i].type), c.args[i].second) << c.command << " " << c.args[i].first;
    }
    ASSERT_TRUE(e.result) << c.command;
    EXPECT_EQ(e.result->path, schema::kResultPath);
    EXPECT_EQ(ts(e.result->generic_types[0]), c.value) << c.command;
    EXPECT_EQ(e.result->generic_types[1].path, "quembly_lib::commands::CommandError");
    EXPECT_FALSE(e.async);
  }
  // Primitives stay primitives; instants are plain numbers.
  EXPECT_EQ(entry("task_set_importance").args[1].type, TypeExpr::prim(Primitive::U8));
  EXPECT_EQ(entry("occurrences_in_window").args[0].type, TypeExpr::prim(Primitive::F64));
  EXPECT_EQ(entry("task_delete").result->generic_types[0], TypeExpr::unit());
}

TEST_F(CatalogueTest, ShellEntriesKeepTheirResultForms) {
  enum class Form { None, Plain, Envelope };
  struct Case {
    std::string_view command;
    std::vector<std::pair<std::string_view, std::string>> args;
    Form form;
    std::string value;  // the plain value, or the envelope's value
    bool async;
  };
  const Case cases[] = {
      {"focus_mini_open", {}, Form::None, "", false},
      {"focus_mini_hide", {{"forever", "boolean"}}, Form::Envelope, "null", false},
      {"tray_menu", {{"action", "TrayAction"}}, Form::None, "", false},
      {"autostart", {}, Form::Plain, "AutostartState", false},
      {"autostart_set", {{"on", "boolean"}}, Form::Envelope, "null", false},
      {"update_state", {}, Form::Plain, "UpdateState | null", false},
      {"update_check", {}, Form::Plain, "UpdateState", true},
      {"update_install", {}, Form::Envelope, "null", true},
  };
  for (const auto& c : cases) {
    const auto& e = entry(c.command);
    ASSERT_EQ(e.args.size(), c.args.size()) << c.command;
    for (std::size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(e.args[i].name, c.args[i].first) << c.command;
      EXPECT_EQ(ts(e.args[i].type), c.args[i].second) << c.command;
    }
    EXPECT_EQ(e.async, c.async) << c.command;
    switch (c.form) {
      case Form::None: EXPECT_FALSE(e.result) << c.command; break;
      case Form::Plain:
        ASSERT_TRUE(e.result) << c.command;
        EXPECT_NE(e.result->path, schema::kResultPath) << c.command;
        EXPECT_EQ(ts(*e.result), c.value) << c.command;
        break;
      case Form::Envelope:
        ASSERT_TRUE(e.result) << c.command;
        EXPECT_EQ(e.result->path, schema::kResultPath) << c.command;
        EXPECT_EQ(e.result->generic_types[0], TypeExpr::unit()) << c.command;
        break;
    }
  }
  int async_count = 0;
  for (const auto& c : schema_->commands) async_count += c.async;
  EXPECT_EQ(async_count, 2);

  // The two application types of these entries.
  const auto* tray = schema_->registry.find("quembly_lib::tray::TrayAction");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->doc, " Что выбрали в меню трея.");
  ASSERT_EQ(tray->definition->variants.size(), 3u);
  EXPECT_EQ(tray->definition->variants[0].name, "Open");
  EXPECT_EQ(tray->definition->variants[0].doc, "");
  EXPECT_EQ(tray->definition->variants[1].doc, "");
  EXPECT_EQ(tray->definition->variants[2].name, "Dismiss");
  EXPECT_EQ(tray->definition->variants[2].doc, " Меню закрыли, ничего не выбрав: щелчок мимо, Esc.");
  EXPECT_EQ(tray->definition->attributes, schema::camel_case_attributes());
  const auto* autostart = schema_->registry.find("quembly_lib::commands::AutostartState");
  ASSERT_NE(autostart, nullptr);
  EXPECT_EQ(autostart->doc, " Автозапуск: есть ли он на этой платформе и включён ли.");
  ASSERT_EQ(autostart->definition->fields.size(), 2u);
  EXPECT_EQ(autostart->definition->fields[0].doc, " На телефоне автозапуска нет — переключатель не показывается.");
  EXPECT_EQ(autostart->definition->fields[1].name, "on");
  EXPECT_EQ(autostart->definition->attributes, schema::camel_case_attributes());

  std::string text = schema::render_typescript(*schema_);
  EXPECT_NE(text.find("  trayMenu(action: TrayAction): Promise<null> {\n"
                      "    return invoke(\"tray_menu\", { action }) as Promise<null>;"),
            std::string::npos);
  EXPECT_NE(text.find("export type TrayAction =\n  | \"open\"\n  | \"quit\"\n"), std::string::npos);
}

TEST_F(CatalogueTest, DocumentationIsStoredLineByLine) {
  EXPECT_EQ(entry("core_info").doc, "");
  EXPECT_EQ(entry("task_move").doc, " Одно перетаскивание — один вызов и один шаг истории.");
  EXPECT_EQ(entry("window_items").doc,
            " Всё, что занимает время в окне дат: обычные задачи и вхождения повторяющихся.\n"
            " Пояс нужен режиму «весь день»: календарная дата без пояса не превращается в момент.\n"
            " `view` — отбор раздела: только задачи с его поднятым флагом; пусто — всё.");
  int with_docs = 0;
  for (const auto& c : schema_->commands) {
    if (c.doc.empty()) continue;
    ++with_docs;
    EXPECT_EQ(c.doc.front(), ' ') << c.name;
    EXPECT_NE(c.doc.back(), '\n') << c.name;
  }
  // Entries 2, 13, 22–25 (6), 30–32, 34, 39 (5), 159, 161, 162, 164–170, 173 (11), 174,
  // 175, 179–181 (5).
  EXPECT_EQ(with_docs, 27);
  EXPECT_EQ(entry("focus_mini_hide").doc,
            " Меню мини-окна: «Скрыть» (до конца идущей сессии) или «Не показывать»\n"
            " (та же настройка, что в Настройках).");
  EXPECT_EQ(entry("update_install").doc,
            " ПК: скачать и поставить найденное обновление, затем перезапуск. Телефон: открыть\n"
            " страницу загрузок.");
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
  EXPECT_EQ(result->generics, (std::vector<std::string>{"T", "E"}));
  EXPECT_EQ(result->definition->fields[0].data_type(), TypeExpr::param("T"));
}

TEST_F(CatalogueTest, CommittedClientMatchesAFreshGeneration) {
  std::ifstream in(std::string(PLAVO_SOURCE_DIR) + "/web/src/bindings.ts", std::ios::binary);
  ASSERT_TRUE(in) << "web/src/bindings.ts is missing; build the \"bindings\" target";
  std::stringstream committed;
  committed << in.rdbuf();
  EXPECT_TRUE(committed.str() == schema::render_typescript(*schema_))
      << "web/src/bindings.ts is stale; build the \"bindings\" target";
}

TEST_F(CatalogueTest, ClientFunctionsUseCamelCaseAndTheEnvelope) {
  std::string text = schema::render_typescript(*schema_);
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
  EXPECT_LT(text.find("coreInfo("), text.find("openDataFolder("));
}

}  // namespace
}  // namespace quembly_lib::lib
