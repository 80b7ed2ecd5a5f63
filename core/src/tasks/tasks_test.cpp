/*
 * Tests task storage and the operations on it: row mapping, input checks, creation, reads, search,
 * updates, status roll-up, moves, deletion and key placement. A typical test builds its state
 * through Fixture, acts through the public task functions, then reads the result back with get or
 * raw SQL. Raw SQL also sets up what those functions would not produce, such as fixed timestamps,
 * recurrence rows or broken links. Several tests also watch the undo history, because an accepted
 * change should be one step and a refused one should add none. The fixture's core is shared behind
 * a lock, so a test lets its own lock go before it calls a helper that locks.
 */
#include "tasks/tasks.hpp"

#include <algorithm>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "tasks/folders.hpp"
#include "tasks/task_sort.hpp"

namespace vindrel_core::tasks {
namespace {

using events::ChangeKind;
using sort_key::Position;

// The core fixture with shortcuts for tasks and folders.
struct Fixture : testing::CoreFixture {
  // A failed creation is recorded but does not stop the test: the caller gets an empty Task, and
  // later checks fail on its empty id. The error message is built only when the expectation fails,
  // so reading error() here is fine on success.
  Task add(NewTask input) {
    auto created = create_task(*core, std::move(input));
    EXPECT_TRUE(created) << created.error().message();
    return created.value_or(Task{});
  }
  // Builds a NewTask with everything else at its defaults and hands it to the overload above, so
  // both forms report failures in the same way.
  Task add(std::string title, std::optional<std::string> parent = std::nullopt,
           std::optional<std::string> folder = std::nullopt) {
    NewTask input;
    input.title = std::move(title);
    input.parent_id = std::move(parent);
    input.folder_id = std::move(folder);
    return add(std::move(input));
  }
  std::string folder(std::string name) {
    auto created = folders::create_folder(*core, name, std::nullopt, Position::last());
    EXPECT_TRUE(created) << created.error().message();
    return created ? created->id : std::string();
  }
  // Takes the core lock itself, so call it outside a scope that already holds one. Despite its
  // name, task_not_found returns the live task and gives an error when there is none, so a
  // soft-deleted id fails the test here.
  Task get(const std::string& id) {
    auto locked = core->lock();
    auto task = task_not_found(locked.conn(), id);
    EXPECT_TRUE(task) << task.error().message();
    return task.value_or(Task{});
  }
};

// Gives a success the text "<ok>", so an unexpected success shows up as a plain mismatch instead
// of a read of an error that is not there. It uses text(), which lacks the kind prefix that
// message() adds, such as "неверные данные: ".
template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<ok>") : result.error().text();
}
std::string error_text(const Status& result) { return result ? std::string("<ok>") : result.error().text(); }

// ---- Row mapping

// A synthetic row with every column of tasks, so that combinations the table's
// CHECKs refuse can still reach the mapping.
Result<Task> map_literal(sql::Connection& conn, std::string_view time_columns, std::string_view status = "'open'") {
  // Both arguments go into the query as raw SQL. The status therefore brings its own quotes, and
  // time_columns must supply the aliases all_day, start_at, end_at, start_date and end_date for
  // the mapping to find.
  auto stmt = conn.prepare(fmt::format(
      "SELECT 't1' AS id, 'T' AS title, NULL AS description, {} AS status, 2 AS importance, NULL AS color, "
      "{}, NULL AS completed_at, 0 AS show_in_calendar, 1 AS show_in_timeline, 1 AS show_in_tasks, "
      "NULL AS folder_id, NULL AS parent_id, 'V' AS sort_key",
      status, time_columns));
  if (!stmt) return fail(stmt.error());
  // The SELECT has no FROM, so it yields one row; the statement has to be stepped onto it before
  // the mapping can read columns.
  VC_TRY(stmt->step());
  return task_from_row(*stmt);
}

// With all_day at 0 the instants decide the schedule, otherwise the dates do. The flag need not be
// 1: the row with 2 still maps to AllDay. An end alone is a deadline, both ends make an interval,
// and a zero-length interval such as 7 to 7 is valid. Refused are a start without an end, an
// all-day flag without dates, and rows that fill columns of the other kind.
TEST(TaskRow, MapsTimeColumnsToScheduleOrRefusesMixtures) {
  Fixture f;
  auto locked = f.core->lock();
  struct Case {
    const char* columns;
    std::optional<Schedule> expected;  // none: "в базе несогласованное время задачи"
  } cases[] = {
      {"0 AS all_day, NULL AS start_at, NULL AS end_at, NULL AS start_date, NULL AS end_date", Schedule::None{}},
      {"0 AS all_day, NULL AS start_at, 5 AS end_at, NULL AS start_date, NULL AS end_date", Schedule::Deadline{5}},
      {"0 AS all_day, 7 AS start_at, 7 AS end_at, NULL AS start_date, NULL AS end_date", Schedule::Interval{7, 7}},
      {"1 AS all_day, NULL AS start_at, NULL AS end_at, NULL AS start_date, '2025-01-02' AS end_date",
       Schedule::AllDayDeadline{"2025-01-02"}},
      {"2 AS all_day, NULL AS start_at, NULL AS end_at, '2025-01-01' AS start_date, '2025-01-02' AS end_date",
       Schedule::AllDay{"2025-01-01", "2025-01-02"}},
      {"1 AS all_day, NULL AS start_at, NULL AS end_at, NULL AS start_date, NULL AS end_date", std::nullopt},
      {"0 AS all_day, 7 AS start_at, NULL AS end_at, NULL AS start_date, NULL AS end_date", std::nullopt},
      {"0 AS all_day, NULL AS start_at, NULL AS end_at, NULL AS start_date, '2025-01-02' AS end_date", std::nullopt},
      {"1 AS all_day, NULL AS start_at, 5 AS end_at, NULL AS start_date, '2025-01-02' AS end_date", std::nullopt},
      {"1 AS all_day, NULL AS start_at, NULL AS end_at, '2025-01-01' AS start_date, NULL AS end_date", std::nullopt},
  };
  for (const auto& c : cases) {
    auto task = map_literal(locked.conn(), c.columns);
    // The success branch asserts rather than expects, because the next line dereferences the task.
    if (c.expected) {
      ASSERT_TRUE(task) << c.columns << ": " << task.error().message();
      EXPECT_EQ(task->schedule, *c.expected) << c.columns;
    } else {
      EXPECT_EQ(error_text(task), "в базе несогласованное время задачи") << c.columns;
    }
  }
}

// Status names are matched by exact case: 'Done' is refused although 'doing' maps. Text in an
// instant column must come out as a database error rather than be converted to a number.
TEST(TaskRow, RefusesUnknownStatusAndWrongStorageClass) {
  Fixture f;
  auto locked = f.core->lock();
  const char* none = "0 AS all_day, NULL AS start_at, NULL AS end_at, NULL AS start_date, NULL AS end_date";
  EXPECT_EQ(error_text(map_literal(locked.conn(), none, "'Done'")), "неизвестный статус задачи: Done");
  EXPECT_EQ(map_literal(locked.conn(), none, "'doing'")->status, TaskStatus::Doing);
  auto text_instant =
      map_literal(locked.conn(), "0 AS all_day, NULL AS start_at, 'x' AS end_at, NULL AS start_date, NULL AS end_date");
  ASSERT_FALSE(text_instant);
  EXPECT_EQ(text_instant.error().kind(), CoreError::Kind::Db);
}

// insert_task is called directly, without create_task, so the test has to supply the id, the sort
// key and the completion time itself. The values differ from the defaults where possible, so a
// column that is dropped or swapped breaks the equality below.
TEST(TaskRow, InsertReadsBackEqualWithOneCreationTime) {
  Fixture f;
  Task task;
  task.id = db::new_id();
  task.title = "Отпуск";
  // An empty description is a value of its own and must not come back as null.
  task.description = "";
  task.status = TaskStatus::Done;
  task.completed_at = 1234;
  task.importance = 3;
  task.color = "olive";
  task.schedule = Schedule::AllDay{"2025-07-01", "2025-07-14"};
  task.show_in_calendar = true;
  task.show_in_tasks = false;
  task.sort_key = "V";
  {
    // The lock lives in this inner block so that it is released before f.get takes it again.
    auto locked = f.core->lock();
    ASSERT_TRUE(insert_task(locked.conn(), task));
  }
  EXPECT_EQ(f.get(task.id), task);
  auto where = fmt::format(" FROM tasks WHERE id = '{}'", task.id);
  // SQL conditions come back as 1 or 0, so number() can check them. An AllDay schedule sets the
  // flag and leaves both instants null, which is what the mapping requires when it reads the row
  // back.
  EXPECT_EQ(f.number("SELECT all_day" + where), 1);
  EXPECT_EQ(f.number("SELECT start_at IS NULL AND end_at IS NULL" + where), 1);
  EXPECT_EQ(f.number("SELECT created_at = updated_at" + where), 1);

  // After a soft delete the row still exists, but load_task succeeds with an empty optional, while
  // task_not_found turns the same absence into an error.
  f.exec(fmt::format("UPDATE tasks SET deleted_at = 1 WHERE id = '{}'", task.id));
  auto locked = f.core->lock();
  EXPECT_FALSE(load_task(locked.conn(), task.id).value().has_value());
  EXPECT_EQ(error_text(task_not_found(locked.conn(), task.id)), fmt::format("задачи {} нет", task.id));
}

// ---- Checks

TEST(TaskChecks, TitleColorAndDates) {
  // Trimming covers the no-break space U+00A0 as well as plain spaces and tabs; the space between
  // the words stays.
  EXPECT_EQ(check_title("  два слова \u00A0").value(), "два слова");
  EXPECT_EQ(error_text(check_title(" \t ")), "у задачи должно быть название");
  std::string letters;
  // The letter takes two bytes in UTF-8, so 500 of them are 1000 bytes. The title passes, and one
  // more letter fails, which shows that the limit counts characters and not bytes.
  for (int i = 0; i < 500; ++i) letters += "ж";
  EXPECT_TRUE(check_title(letters));
  EXPECT_EQ(error_text(check_title(letters + "ж")), "название задачи длиннее 500 символов");

  EXPECT_TRUE(check_color(std::nullopt));
  EXPECT_TRUE(check_color("indigo"));
  // Palette names are matched by exact case. An empty string is not the same as no colour: nullopt
  // passes, while "" is looked up and refused, which leaves two spaces in the message.
  EXPECT_EQ(error_text(check_color("Sky")), "цвета Sky нет в палитре");
  EXPECT_EQ(error_text(check_color("")), "цвета  нет в палитре");
  EXPECT_EQ(error_text(check_importance(5)), "важность бывает от 0 до 4");

  const std::string later = "«с» не может быть позже «до»";
  // An end may equal its start, so 10 to 10 passes and 11 to 10 fails. Dates need the full
  // two-digit form and must exist: 2024-02-29 passes as a leap day, 2025-02-29 does not. Dates are
  // validated before their order: 2025-03-01 to 2025-02-29 is also backwards, yet the error names
  // the bad date. The last case shows that quotes and line breaks are escaped in the message.
  struct Case {
    Schedule schedule;
    std::string error;  // empty: passes
  } cases[] = {
      {Schedule::None{}, ""},
      {Schedule::Deadline{-5}, ""},
      {Schedule::Interval{10, 10}, ""},
      {Schedule::Interval{11, 10}, later},
      {Schedule::AllDayDeadline{"2024-02-29"}, ""},
      {Schedule::AllDayDeadline{"2025-2-03"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-2-03\""},
      {Schedule::AllDayDeadline{"2025-02-31"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-02-31\""},
      {Schedule::AllDay{"2025-03-01", "2025-02-29"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-02-29\""},
      {Schedule::AllDay{"2025-04-31", "2025-05-01"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-04-31\""},
      {Schedule::AllDay{"2025-03-02", "2025-03-01"}, later},
      {Schedule::AllDay{"2025-03-01", "2025-03-01"}, ""},
      {Schedule::AllDayDeadline{"x\"\n"}, "дата должна быть в виде ГГГГ-ММ-ДД, а не \"x\\\"\\n\""},
  };
  for (const auto& c : cases) {
    auto checked = check_dates(c.schedule);
    // A passing check becomes an empty string, to match the convention of the error field.
    EXPECT_EQ(checked ? std::string() : checked.error().text(), c.error) << c.schedule.kind_name();
  }
}

// ---- Creation

TEST(TaskCreate, AppliesDefaultsPositionsAndOneStep) {
  Fixture f;
  // NewTaskInput can leave fields unset; with_defaults turns it into the NewTask that create_task
  // accepts. Only the title is set here, so the flags and the status checked below are the
  // defaults.
  NewTaskInput input;
  input.title = "  Купить хлеб ";
  Task first = f.add(with_defaults(input));
  EXPECT_EQ(first.title, "Купить хлеб");
  EXPECT_EQ(first.status, TaskStatus::Open);
  EXPECT_FALSE(first.show_in_calendar);
  EXPECT_TRUE(first.show_in_timeline);
  EXPECT_TRUE(first.show_in_tasks);
  // The first task in an empty list gets "V", and the next one added at the end gets "k". Keys are
  // compared as text, and "V" sorts before "k", so the new task comes last.
  EXPECT_EQ(first.sort_key, "V");
  EXPECT_EQ(f.get(first.id), first);
  EXPECT_EQ(f.last_label(), "Новая задача");
  // One creation sends one notice, and that notice names tasks alone.
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], std::vector{ChangeKind::Tasks});

  Task second = f.add("Второе");
  EXPECT_EQ(second.sort_key, "k");
  NewTask top;
  top.title = "Первое";
  // A key below "V" must be found for this one, since it goes in front of the first task.
  top.position = Position::before(first.id);
  EXPECT_LT(f.add(top).sort_key, first.sort_key);
  // Three creations make three undo steps.
  EXPECT_EQ(f.steps(), 3u);
}

// Each input has a single thing wrong with it, so the expected text shows which check refused it.
// The step count is taken after the setup, because the three creations and the deletion add steps
// of their own.
TEST(TaskCreate, RefusalsWriteNothing) {
  Fixture f;
  Task parent = f.add("Родитель");
  Task child = f.add("Подзадача", parent.id);
  Task gone = f.add("Удалённая");
  ASSERT_TRUE(delete_task(*f.core, gone.id));
  std::size_t steps = f.steps();

  // Starts from a NewTask that has just a title and lets the callback spoil one field.
  auto with = [](std::string title, auto&& change) {
    NewTask input;
    input.title = std::move(title);
    change(input);
    return input;
  };
  struct Case {
    NewTask input;
    std::string error;
  } cases[] = {
      {with("   ", [](NewTask&) {}), "у задачи должно быть название"},
      {with("x", [](NewTask& i) { i.importance = 5; }), "важность бывает от 0 до 4"},
      {with("x", [](NewTask& i) { i.color = "Sky"; }), "цвета Sky нет в палитре"},
      {with("x", [](NewTask& i) { i.schedule = Schedule::AllDay{"2025-01-02", "2025-01-01"}; }),
       "«с» не может быть позже «до»"},
      {with("x", [](NewTask& i) { i.folder_id = "nope"; }), "папки nope нет"},
      {with("x", [&](NewTask& i) { i.parent_id = child.id; }), "подзадача не может иметь своих подзадач"},
      {with("x", [&](NewTask& i) { i.parent_id = gone.id; }), fmt::format("задачи {} нет", gone.id)},
      {with("x", [](NewTask& i) { i.position = Position::after("stranger"); }), "соседа stranger нет в списке"},
  };
  for (auto& c : cases) EXPECT_EQ(error_text(create_task(*f.core, c.input)), c.error);
  EXPECT_EQ(f.steps(), steps);
  // The count includes the soft-deleted row: parent, child and gone make 3, so none of the refused
  // inputs left a row behind.
  EXPECT_EQ(f.number("SELECT count(*) FROM tasks"), 3);
}

// The parent's folder wins over the requested one: the subtask asks for work and lands in home.
// Both the returned task and the stored row are checked, so the two cannot drift apart.
TEST(TaskCreate, SubtaskLandsInParentsFolder) {
  Fixture f;
  std::string home = f.folder("Дом");
  std::string work = f.folder("Работа");
  Task parent = f.add("Ремонт", std::nullopt, home);
  Task child = f.add("Краска", parent.id, work);
  EXPECT_EQ(child.folder_id, home);
  EXPECT_EQ(f.get(child.id).folder_id, home);
}

TEST(TaskCreate, NewSubtaskRollsParentBackAndUndoRestoresIt) {
  Fixture f;
  Task parent = f.add("Родитель");
  Task done = f.add("Готово", parent.id);
  // The single subtask is done, so the roll-up makes the parent done as well and gives it a
  // completion time.
  ASSERT_TRUE(set_task_status(*f.core, done.id, TaskStatus::Done));
  Task before = f.get(parent.id);
  ASSERT_EQ(before.status, TaskStatus::Done);
  ASSERT_TRUE(before.completed_at);

  // The new subtask is open. With one done and one open, the parent becomes Doing and has to lose
  // its completion time.
  Task added = f.add("Ещё", parent.id);
  Task after = f.get(parent.id);
  EXPECT_EQ(after.status, TaskStatus::Doing);
  EXPECT_FALSE(after.completed_at);

  // The creation and the parent's change form one step, so a single undo removes the subtask and
  // restores the parent's status together with its old completion time.
  f.undo();
  EXPECT_EQ(f.get(parent.id), before);
  auto locked = f.core->lock();
  EXPECT_FALSE(load_task(locked.conn(), added.id).value());
}

// The parent is marked done by hand while it has no subtasks. Its first subtask is open, so the
// roll-up sees open subtasks alone and gives Open, not Doing; the earlier Done has no say.
TEST(TaskCreate, FirstSubtaskOpensParentWhateverItWas) {
  Fixture f;
  Task parent = f.add("Родитель");
  ASSERT_TRUE(set_task_status(*f.core, parent.id, TaskStatus::Done));
  f.add("Первая", parent.id);
  EXPECT_EQ(f.get(parent.id).status, TaskStatus::Open);
  EXPECT_FALSE(f.get(parent.id).completed_at);
}

// ---- Reads

TEST(TaskReads, ListsAndLookups) {
  Fixture f;
  std::string folder = f.folder("Папка");
  Task loose = f.add("Без папки");
  Task inside = f.add("В папке", std::nullopt, folder);
  Task child = f.add("Подзадача", loose.id);
  // Hidden from the task section and done, yet still expected in the top-level list below:
  // top_level_tasks filters on neither visibility nor status. The deadline gives its calendar flag
  // a time to show.
  NewTask hidden;
  hidden.title = "Скрытая";
  hidden.show_in_tasks = false;
  hidden.show_in_calendar = true;
  hidden.schedule = Schedule::Deadline{5};
  Task hidden_task = f.add(hidden);
  ASSERT_TRUE(set_task_status(*f.core, hidden_task.id, TaskStatus::Done));
  Task gone = f.add("Удалена");
  ASSERT_TRUE(delete_task(*f.core, gone.id));

  auto ids = [](const std::vector<Task>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t.id);
    return out;
  };
  // Siblings come in sort key order, which here is the order of creation because add places at the
  // end. The subtask and the deleted task are left out.
  EXPECT_EQ(ids(top_level_tasks(*f.core, std::nullopt).value()), (std::vector{loose.id, hidden_task.id}));
  EXPECT_EQ(ids(top_level_tasks(*f.core, folder).value()), std::vector{inside.id});
  // An unknown folder or parent gives an empty list, not an error.
  EXPECT_TRUE(top_level_tasks(*f.core, "nope").value().empty());
  EXPECT_EQ(ids(subtasks(*f.core, loose.id).value()), std::vector{child.id});
  EXPECT_TRUE(subtasks(*f.core, "nope").value().empty());
  EXPECT_EQ(get_task(*f.core, inside.id).value(), inside);
  // A deleted task reads as success with an empty optional.
  EXPECT_FALSE(get_task(*f.core, gone.id).value());
}

TEST(TaskSearch, TrimsLowersAndOrdersNotDoneFirst) {
  Fixture f;
  Task a = f.add("Позвонить Маме");
  Task b = f.add("Купить молоко");
  Task c = f.add("ПОЗВОНИТЬ врачу", a.id);
  Task d = f.add("Позвонить в банк");
  ASSERT_TRUE(set_task_status(*f.core, d.id, TaskStatus::Done));
  // The times are set by hand because tasks created in quick succession could share one, and the
  // order of the results would then be unclear. The done task gets the newest time, 900, so it
  // would come first if status did not outrank time.
  f.exec(fmt::format("UPDATE tasks SET updated_at = 100 WHERE id = '{}';"
                     "UPDATE tasks SET updated_at = 300 WHERE id = '{}';"
                     "UPDATE tasks SET updated_at = 200 WHERE id = '{}';"
                     "UPDATE tasks SET updated_at = 900 WHERE id = '{}';",
                     a.id, b.id, c.id, d.id));
  auto titles = [&](std::optional<std::string> query, std::uint32_t limit) {
    std::vector<std::string> out;
    auto found = search_tasks(*f.core, query, limit);
    EXPECT_TRUE(found) << found.error().message();
    for (const auto& t : found.value_or(std::vector<Task>{})) out.push_back(t.title);
    return out;
  };
  // Unfinished tasks come first, newest change first: 300, 200, 100. The done task follows despite
  // its 900.
  std::vector<std::string> everything{"Купить молоко", "ПОЗВОНИТЬ врачу", "Позвонить Маме", "Позвонить в банк"};
  EXPECT_EQ(titles(std::nullopt, 1000), everything);
  // A query of blanks counts as no query and lists everything.
  EXPECT_EQ(titles("   ", 50), everything);
  EXPECT_EQ(titles("  Позв ", 50), (std::vector<std::string>{"ПОЗВОНИТЬ врачу", "Позвонить Маме", "Позвонить в банк"}));
  // The needle may match in the middle of a title, here inside "Маме".
  EXPECT_EQ(titles("мАМ", 50), std::vector<std::string>{"Позвонить Маме"});
  // The limit applies after ordering. Of the three matches, the one stamped 200 comes before those
  // stamped 100 and 900 (done), so it is the one kept.
  EXPECT_EQ(titles("позв", 1), std::vector<std::string>{"ПОЗВОНИТЬ врачу"});
  EXPECT_TRUE(titles(std::nullopt, 0).empty());
  EXPECT_TRUE(titles("нет такого", 50).empty());
}

// Short needles go through the scan, longer ones through the index: both fold alike.
TEST(TaskSearch, FoldsTheWholeTitleAndReadsYoAsYe) {
  Fixture f;
  f.add("ΣΊΣΥΦΟΣ");
  f.add("Квартальный отчёт");
  f.add("Купить елку");
  f.add("Ёж");
  // Results are sorted here, as are the expected titles below, so this test is about which titles
  // match and not about their order.
  auto titles = [&](std::string query) {
    std::vector<std::string> out;
    auto found = search_tasks(*f.core, query, 50);
    EXPECT_TRUE(found) << found.error().message();
    for (const auto& t : found.value_or(std::vector<Task>{})) out.push_back(t.title);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The letters ё and е count as the same in both directions: "отчет" finds "отчёт", and "ёлку"
  // finds "елку". The one-letter query "ё" therefore finds three titles, including "Купить елку",
  // which has no ё at all.
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  } cases[] = {
      {"σίσυφος", {"ΣΊΣΥΦΟΣ"}},  // final sigma on both sides
      {"ΣΊΣΥΦΟΣ", {"ΣΊΣΥΦΟΣ"}},
      {"отчет", {"Квартальный отчёт"}},
      {"ОТЧЁТ", {"Квартальный отчёт"}},
      {"ёлку", {"Купить елку"}},
      {"еж", {"Ёж"}},
      {"ё", {"Купить елку", "Ёж", "Квартальный отчёт"}},
  };
  for (const auto& c : cases) {
    // The cases are const, so the expected titles are copied before sorting.
    auto want = c.titles;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(titles(c.query), want) << c.query;
  }
}

TEST(TaskSearch, CapsAtFiveHundred) {
  Fixture f;
  // Inserts 520 rows in one statement, far quicker than 520 creations. Ids run from t0001 to
  // t0520, and updated_at equals the row's number, so t0520 is the newest.
  f.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 520) "
      "INSERT INTO tasks (id, title, sort_key, created_at, updated_at) "
      "SELECT printf('t%04d', i), 'задача', 'V', i, i FROM n");
  EXPECT_EQ(search_tasks(*f.core, std::nullopt, 1000)->size(), 500u);
  // The newest row comes first, so the cap of 500 is applied after ordering and does not simply
  // keep the first rows inserted.
  EXPECT_EQ(search_tasks(*f.core, std::nullopt, 1000)->front().id, "t0520");
}

// ---- Updates

TEST(TaskUpdate, FieldsLabelsAndStamps) {
  Fixture f;
  Task task = f.add("Задача");
  // Sets the stamps to values that a write has to change. Setting the title to what it already was
  // still counts as an edit: it adds a step, renews updated_at and marks the row dirty.
  f.exec(fmt::format("UPDATE tasks SET updated_at = 1, dirty = 0 WHERE id = '{}'", task.id));
  ASSERT_TRUE(set_title(*f.core, task.id, "Задача"));
  EXPECT_EQ(f.last_label(), "Правка задачи");
  EXPECT_GT(f.number(fmt::format("SELECT updated_at FROM tasks WHERE id = '{}'", task.id)), 1);
  EXPECT_EQ(f.number(fmt::format("SELECT dirty FROM tasks WHERE id = '{}'", task.id)), 1);

  EXPECT_EQ(set_importance(*f.core, task.id, 4)->importance, 4);
  EXPECT_EQ(error_text(set_importance(*f.core, task.id, 5)), "важность бывает от 0 до 4");
  // message() puts the kind of error in front of the text that text() gives on its own.
  EXPECT_EQ(set_importance(*f.core, task.id, 5).error().message(), "неверные данные: важность бывает от 0 до 4");
  // Descriptions are stored as given: empty stays empty, outer spaces stay, and only nullopt
  // clears the field. Titles are trimmed instead, so a blank title is refused.
  EXPECT_EQ(set_description(*f.core, task.id, "")->description, std::optional<std::string>(""));
  EXPECT_EQ(set_description(*f.core, task.id, "  текст  ")->description, std::optional<std::string>("  текст  "));
  EXPECT_EQ(set_description(*f.core, task.id, std::nullopt)->description, std::nullopt);
  EXPECT_EQ(set_color(*f.core, task.id, "rose")->color, std::optional<std::string>("rose"));
  EXPECT_EQ(set_color(*f.core, task.id, std::nullopt)->color, std::nullopt);
  EXPECT_EQ(error_text(set_title(*f.core, task.id, "  ")), "у задачи должно быть название");

  ASSERT_TRUE(set_schedule(*f.core, task.id, Schedule::Deadline{1000}));
  EXPECT_EQ(f.last_label(), "Время задачи");
  // The deadline set just before filled end_at. Switching to whole days has to clear it, or the
  // row would hold both an instant and dates, which the mapping refuses to read.
  auto all_day = set_schedule(*f.core, task.id, Schedule::AllDay{"2025-05-01", "2025-05-03"});
  ASSERT_TRUE(all_day);
  EXPECT_EQ(f.number(fmt::format("SELECT all_day = 1 AND start_at IS NULL AND end_at IS NULL FROM tasks "
                                 "WHERE id = '{}'",
                                 task.id)),
            1);
  EXPECT_EQ(unschedule(*f.core, task.id)->schedule, Schedule{});
  EXPECT_EQ(f.last_label(), "Время задачи");
  ASSERT_TRUE(set_task_status(*f.core, task.id, TaskStatus::Doing));
  EXPECT_EQ(f.last_label(), "Отметка задачи");

  EXPECT_EQ(error_text(set_title(*f.core, "nope", "x")), "задачи nope нет");
  ASSERT_TRUE(delete_task(*f.core, task.id));
  std::size_t steps = f.steps();
  // A deleted task is refused with the same words as an id that never existed, and the attempt
  // adds no undo step.
  EXPECT_EQ(error_text(set_title(*f.core, task.id, "x")), fmt::format("задачи {} нет", task.id));
  EXPECT_EQ(f.steps(), steps);
}

// A flag counts only if the task can appear in that section. In the third case the calendar flag
// is on, but there is no time, so hiding from tasks is refused; with a deadline and the same flags
// it passes. In the last case the interval arrives in the same call, and the check has to judge
// the task as it will be after it.
TEST(TaskUpdate, HidingFromTheLastSectionIsRefusedAndChangesNothing) {
  const std::string refused = "задачу нельзя скрыть отовсюду: оставьте её хотя бы в одном разделе";
  struct Case {
    const char* name;
    Schedule schedule;
    bool calendar, timeline, in_tasks;
    TaskView view;
    std::optional<Schedule> new_schedule;
    bool passes;
  } cases[] = {
      {"interval only on timeline", Schedule::Interval{1, 2}, false, true, false, TaskView::Timeline, {}, false},
      {"interval also in tasks", Schedule::Interval{1, 2}, false, true, true, TaskView::Timeline, {}, true},
      {"no time: calendar flag alone does not count", Schedule::None{}, true, false, true, TaskView::Tasks, {}, false},
      {"deadline in calendar", Schedule::Deadline{5}, true, false, true, TaskView::Tasks, {}, true},
      {"only in calendar", Schedule::Deadline{5}, true, false, false, TaskView::Calendar, {}, false},
      {"new interval counts", Schedule::None{}, false, true, true, TaskView::Tasks, Schedule::Interval{1, 2}, true},
  };
  for (const auto& c : cases) {
    // A new fixture for each case keeps step counts and labels from carrying over.
    Fixture f;
    NewTask input;
    input.title = c.name;
    input.schedule = c.schedule;
    input.show_in_calendar = c.calendar;
    input.show_in_timeline = c.timeline;
    input.show_in_tasks = c.in_tasks;
    Task task = f.add(input);
    std::size_t steps = f.steps();
    // Hiding from the calendar without a new schedule goes through set_show_in_calendar, so both
    // entry points have to obey the same rule.
    auto result = c.view == TaskView::Calendar && !c.new_schedule
                      ? set_show_in_calendar(*f.core, task.id, false)
                      : set_shown(*f.core, task.id, c.view, false, c.new_schedule);
    if (c.passes) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      bool flag = c.view == TaskView::Timeline   ? result->show_in_timeline
                  : c.view == TaskView::Calendar ? result->show_in_calendar
                                                 : result->show_in_tasks;
      EXPECT_FALSE(flag) << c.name;
      // When the call also brings a schedule, the step is labelled as a change of time rather than
      // a plain edit.
      EXPECT_EQ(f.last_label(), c.new_schedule ? "Время задачи" : "Правка задачи") << c.name;
    } else {
      EXPECT_EQ(error_text(result), refused) << c.name;
      // A refusal must leave the row as it was and add nothing to the history.
      EXPECT_EQ(f.get(task.id), task) << c.name;
      EXPECT_EQ(f.steps(), steps) << c.name;
    }
  }
}

TEST(TaskUpdate, VisibilityCheckSparesSubtasksAndUnscheduling) {
  Fixture f;
  Task parent = f.add("Родитель");
  Task child = f.add("Подзадача", parent.id);
  // The subtask has no time and no calendar flag, so by the rule for top-level tasks this would be
  // refused; subtasks are exempt.
  ASSERT_TRUE(set_shown(*f.core, child.id, TaskView::Tasks, false, std::nullopt));
  EXPECT_FALSE(f.get(child.id).show_in_tasks);

  NewTask calendar_only;
  calendar_only.title = "Только в календаре";
  calendar_only.schedule = Schedule::Deadline{5};
  calendar_only.show_in_calendar = true;
  calendar_only.show_in_tasks = false;
  Task task = f.add(calendar_only);
  // Without a time the calendar flag no longer counts, so the task ends up in no section.
  // Unscheduling is allowed all the same, and it leaves the flags as they were.
  auto cleared = unschedule(*f.core, task.id);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_TRUE(cleared->show_in_calendar);
  EXPECT_FALSE(cleared->show_in_tasks);
}

TEST(TaskUpdate, FailureLateInPatchRollsBackEarlierFields) {
  Fixture f;
  Task task = f.add("Задача");
  // February 30 does not exist, so the schedule half of the call fails. The flag half is valid,
  // but it must not survive on its own.
  auto result = set_shown(*f.core, task.id, TaskView::Tasks, false, Schedule::AllDayDeadline{"2025-02-30"});
  EXPECT_EQ(error_text(result), "дата должна быть в виде ГГГГ-ММ-ДД, а не \"2025-02-30\"");
  EXPECT_TRUE(f.get(task.id).show_in_tasks);
}

TEST(TaskUpdate, RepeatingTaskKeepsAStart) {
  Fixture f;
  NewTask input;
  input.title = "Зарядка";
  input.schedule = Schedule::Interval{1000, 2000};
  Task task = f.add(input);
  // The recurrence row is written directly with SQL; the task operations below find it by task_id.
  f.exec(fmt::format("INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) "
                     "VALUES ('r1', '{}', 'FREQ=DAILY', 'Europe/Moscow', 1, 1)",
                     task.id));
  const std::string refused = "у повторяющейся задачи должно быть начало: интервал или режим «весь день»";
  // Removing the time and switching to a deadline both leave the task without a start, so both are
  // refused. Whole days have a start date and pass.
  EXPECT_EQ(error_text(unschedule(*f.core, task.id)), refused);
  EXPECT_EQ(error_text(set_schedule(*f.core, task.id, Schedule::Deadline{5})), refused);
  EXPECT_EQ(f.get(task.id).schedule, input.schedule);
  EXPECT_TRUE(set_schedule(*f.core, task.id, Schedule::AllDay{"2025-01-01", "2025-01-01"}));

  // A soft-deleted recurrence no longer binds the task, so it may lose its start again.
  f.exec("UPDATE recurrences SET deleted_at = 5");
  EXPECT_TRUE(unschedule(*f.core, task.id));
}

// ---- Status roll-up

struct Family {
  // Both fields are copies taken when the family was built; they serve as the "before" state and
  // do not follow later changes.
  Task parent;
  std::vector<Task> children;
};

// Creates the subtasks as open and then sets their status through set_task_status, so completion
// times and the roll-up happen as they would in use. The parent is read last, because changes to
// its subtasks can rewrite its status. Each creation and each status change adds its own undo
// step.
Family family(Fixture& f, std::initializer_list<TaskStatus> statuses) {
  Family out{f.add("Родитель"), {}};
  for (TaskStatus status : statuses) {
    Task child = f.add("Подзадача", out.parent.id);
    if (status != TaskStatus::Open) {
      EXPECT_TRUE(set_task_status(*f.core, child.id, status));
    }
    out.children.push_back(f.get(child.id));
  }
  out.parent = f.get(out.parent.id);
  return out;
}

TEST(TaskStatusRollUp, ParentStatusPassesDownAndComesBackUp) {
  Fixture f;
  // Mixed subtasks make the parent Doing. That status can't be set by hand while live subtasks
  // exist, because it would contradict what they add up to.
  Family fam = family(f, {TaskStatus::Open, TaskStatus::Doing, TaskStatus::Done});
  EXPECT_EQ(fam.parent.status, TaskStatus::Doing);
  EXPECT_EQ(error_text(set_task_status(*f.core, fam.parent.id, TaskStatus::Doing)),
            "«в работе» у задачи с подзадачами считается по ним и руками не ставится");

  // A completion time of 3 can't come from the clock, so finding it again later proves that this
  // row was not stamped a second time.
  f.exec(fmt::format("UPDATE tasks SET completed_at = 3 WHERE id = '{}'", fam.children[2].id));
  auto done = set_task_status(*f.core, fam.parent.id, TaskStatus::Done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, TaskStatus::Done);
  EXPECT_TRUE(done->completed_at);
  for (const auto& child : fam.children) EXPECT_EQ(f.get(child.id).status, TaskStatus::Done);
  EXPECT_EQ(f.get(fam.children[2].id).completed_at, 3);  // was done already

  // Done again keeps the parent's completion time: the roll-up writes only a change.
  f.exec(fmt::format("UPDATE tasks SET completed_at = 5 WHERE id = '{}'", fam.parent.id));
  auto again = set_task_status(*f.core, fam.parent.id, TaskStatus::Done);
  EXPECT_EQ(again->completed_at, 5);

  // Every subtask was done, so opening the parent reopens them all and clears their completion
  // times, and the roll-up then gives Open.
  auto open = set_task_status(*f.core, fam.parent.id, TaskStatus::Open);
  EXPECT_EQ(open->status, TaskStatus::Open);
  for (const auto& child : fam.children) {
    EXPECT_EQ(f.get(child.id).status, TaskStatus::Open);
    EXPECT_FALSE(f.get(child.id).completed_at);
  }
}

// Opening the parent reopens done subtasks but leaves one in progress alone. With Doing and Open
// below it, the parent rolls up to Doing, so the call succeeds with a status other than the one
// asked for.
TEST(TaskStatusRollUp, OpenOnParentLeavesSubtasksInProgress) {
  Fixture f;
  Family fam = family(f, {TaskStatus::Doing, TaskStatus::Done});
  auto open = set_task_status(*f.core, fam.parent.id, TaskStatus::Open);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->status, TaskStatus::Doing);
  EXPECT_EQ(f.get(fam.children[0].id).status, TaskStatus::Doing);
  EXPECT_EQ(f.get(fam.children[1].id).status, TaskStatus::Open);
}

TEST(TaskStatusRollUp, SubtaskChangesAndUndoRestoreEveryRow) {
  Fixture f;
  Family fam = family(f, {TaskStatus::Done, TaskStatus::Open});
  // With both subtasks done the parent turns Done; reopening one of them brings it to Doing and
  // takes its completion time away.
  ASSERT_TRUE(set_task_status(*f.core, fam.children[1].id, TaskStatus::Done));
  Task parent_done = f.get(fam.parent.id);
  EXPECT_EQ(parent_done.status, TaskStatus::Done);
  ASSERT_TRUE(set_task_status(*f.core, fam.children[1].id, TaskStatus::Open));
  EXPECT_EQ(f.get(fam.parent.id).status, TaskStatus::Doing);
  EXPECT_FALSE(f.get(fam.parent.id).completed_at);
  // Any update of a subtask re-derives the parent; the step holds both rows.
  auto& before = f.core->history_unlocked().undo.back().before;
  EXPECT_EQ(before.size(), 2u);

  f.undo();
  // The whole parent is compared, so undo must bring back its old completion time and not just its
  // status.
  EXPECT_EQ(f.get(fam.parent.id), parent_done);

  // A status step on the parent holds the parent and all live subtasks.
  Family big = family(f, {TaskStatus::Open, TaskStatus::Doing, TaskStatus::Done});
  ASSERT_TRUE(set_task_status(*f.core, big.parent.id, TaskStatus::Done));
  // One parent and three subtasks make 4 rows, counting the subtask that was already done.
  EXPECT_EQ(f.core->history_unlocked().undo.back().before.size(), 4u);
  f.undo();
  EXPECT_EQ(f.get(big.parent.id), big.parent);
  for (const auto& child : big.children) EXPECT_EQ(f.get(child.id), child);
}

// A deleted subtask no longer counts, so Doing, which is refused for a parent with live subtasks,
// is accepted here.
TEST(TaskStatusRollUp, ParentWithoutLiveSubtasksIsSetByHand) {
  Fixture f;
  Family fam = family(f, {TaskStatus::Open});
  ASSERT_TRUE(delete_task(*f.core, fam.children[0].id));
  EXPECT_EQ(set_task_status(*f.core, fam.parent.id, TaskStatus::Doing)->status, TaskStatus::Doing);
}

// ---- Move

TEST(TaskMove, TreeRulesAreRefusedBeforeAnyWrite) {
  Fixture f;
  std::string gone_folder = f.folder("Старая");
  ASSERT_TRUE(folders::delete_folder(*f.core, gone_folder));
  Task parent = f.add("Родитель");
  Task child = f.add("Подзадача", parent.id);
  Task other = f.add("Другая");
  Task gone = f.add("Удалена");
  ASSERT_TRUE(delete_task(*f.core, gone.id));
  std::size_t steps = f.steps();

  // The fourth case names a live parent and a deleted folder: the folder is refused even though a
  // subtask would take its parent's folder anyway. In the last case the task names itself as its
  // neighbour; a moved task is not part of the list it is placed in, so no such neighbour is
  // found.
  struct Case {
    std::string id;
    std::optional<std::string> folder, parent;
    Position position;
    std::string error;
  } cases[] = {
      {other.id, std::nullopt, other.id, Position::last(), "задача не может быть своей подзадачей"},
      {other.id, std::nullopt, child.id, Position::last(), "подзадача не может иметь своих подзадач"},
      {parent.id, std::nullopt, other.id, Position::last(), "у задачи есть подзадачи, её нельзя сделать подзадачей"},
      {other.id, gone_folder, parent.id, Position::last(), fmt::format("папки {} нет", gone_folder)},
      {other.id, std::nullopt, gone.id, Position::last(), fmt::format("задачи {} нет", gone.id)},
      {gone.id, std::nullopt, std::nullopt, Position::last(), fmt::format("задачи {} нет", gone.id)},
      {other.id, std::nullopt, std::nullopt, Position::before(other.id), fmt::format("соседа {} нет в списке", other.id)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(move_task(*f.core, c.id, c.folder, c.parent, c.position)), c.error);
  }
  EXPECT_EQ(f.steps(), steps);
  EXPECT_EQ(f.get(other.id), other);
}

TEST(TaskMove, SubtasksFollowTheFolderAndKeepTheirKeys) {
  Fixture f;
  std::string target = f.folder("Цель");
  Task parent = f.add("Родитель");
  Task a = f.add("А", parent.id);
  Task b = f.add("Б", parent.id);
  Task gone = f.add("В", parent.id);
  ASSERT_TRUE(delete_task(*f.core, gone.id));
  // Fixed stamps show which rows the move writes, and clearing the notices leaves just those the
  // move sends.
  f.exec("UPDATE tasks SET updated_at = 1, dirty = 0");
  f.notices.clear();

  auto moved = move_task(*f.core, parent.id, target, std::nullopt, Position::last());
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->folder_id, target);
  // Subtasks change folder with the parent but keep their parent and keys, so their order stays
  // the same. Their updated_at rises above 1, because their own rows were written too.
  for (const Task& child : {a, b}) {
    Task now = f.get(child.id);
    EXPECT_EQ(now.folder_id, target);
    EXPECT_EQ(now.sort_key, child.sort_key);
    EXPECT_EQ(now.parent_id, parent.id);
    EXPECT_GT(f.number(fmt::format("SELECT updated_at FROM tasks WHERE id = '{}'", child.id)), 1);
  }
  // The subtask deleted beforehand is not carried along: it has no folder still, and its stamp is
  // still 1.
  EXPECT_EQ(f.number(fmt::format("SELECT folder_id IS NULL AND updated_at = 1 FROM tasks WHERE id = '{}'", gone.id)),
            1);
  EXPECT_EQ(f.last_label(), "Перенос задачи");
  ASSERT_EQ(f.notices.size(), 1u);
  EXPECT_EQ(f.notices[0], std::vector{ChangeKind::Tasks});

  f.undo();
  // One undo takes the subtasks back out of the folder along with the parent.
  EXPECT_FALSE(f.get(a.id).folder_id);
  EXPECT_FALSE(f.get(parent.id).folder_id);
}

TEST(TaskMove, UnderParentTakesItsFolderAndRollsBothParents) {
  Fixture f;
  std::string home = f.folder("F");
  std::string work = f.folder("G");
  Task old_parent = f.add("Старый");
  Task done = f.add("Готова", old_parent.id);
  ASSERT_TRUE(set_task_status(*f.core, done.id, TaskStatus::Done));
  // With one subtask done and one open, the old parent is Doing when the move begins.
  Task open = f.add("Открыта", old_parent.id);
  Task new_parent = f.add("Новый", std::nullopt, home);
  // The new parent has no subtasks yet, so its Done is set by hand.
  ASSERT_TRUE(set_task_status(*f.core, new_parent.id, TaskStatus::Done));
  ASSERT_EQ(f.get(old_parent.id).status, TaskStatus::Doing);
  Task old_before = f.get(old_parent.id), new_before = f.get(new_parent.id), open_before = f.get(open.id);

  auto moved = move_task(*f.core, open.id, work, new_parent.id, Position::first());
  ASSERT_TRUE(moved) << moved.error().message();
  // The call asks for work, but under a parent the parent's folder is used. The old parent is left
  // with its done subtask and becomes Done; the new one gains an open subtask and drops from Done
  // to Open.
  EXPECT_EQ(moved->folder_id, home);
  EXPECT_EQ(moved->parent_id, new_parent.id);
  EXPECT_EQ(f.get(old_parent.id).status, TaskStatus::Done);
  EXPECT_TRUE(f.get(old_parent.id).completed_at);
  EXPECT_EQ(f.get(new_parent.id).status, TaskStatus::Open);
  EXPECT_FALSE(f.get(new_parent.id).completed_at);

  // One undo puts the task and both parents' statuses back.
  f.undo();
  EXPECT_EQ(f.get(old_parent.id), old_before);
  EXPECT_EQ(f.get(new_parent.id), new_before);
  EXPECT_EQ(f.get(open.id), open_before);
  // Redo brings the moved state back, which the next part of the test starts from.
  ASSERT_TRUE(history::redo(*f.core));
  EXPECT_EQ(f.get(open.id).parent_id, new_parent.id);

  // Back to the top level of a folder; the last live subtask leaves the parent as it is.
  auto top = move_task(*f.core, open.id, work, std::nullopt, Position::last());
  ASSERT_TRUE(top);
  EXPECT_EQ(top->parent_id, std::nullopt);
  // With no parent named, the requested folder is the one that counts.
  EXPECT_EQ(top->folder_id, work);
  EXPECT_EQ(f.get(new_parent.id).status, TaskStatus::Open);

  // A task whose only subtasks are deleted may become a subtask.
  Task lonely = f.add("Одинокая");
  Task gone = f.add("Ушла", lonely.id);
  ASSERT_TRUE(delete_task(*f.core, gone.id));
  EXPECT_TRUE(move_task(*f.core, lonely.id, std::nullopt, old_parent.id, Position::last()));
}

TEST(TaskMove, ReorderUnderOwnParentChangesOnlyTheKey) {
  Fixture f;
  Task parent = f.add("Родитель");
  Task a = f.add("А", parent.id);
  Task b = f.add("Б", parent.id);
  // The folder argument is nullopt and the parent stays the same, so this is a plain reorder. The
  // expected task is b with just its key replaced, and the parent must come back unchanged, since
  // its roll-up gives the same status as before.
  auto moved = move_task(*f.core, b.id, std::nullopt, parent.id, Position::before(a.id));
  ASSERT_TRUE(moved);
  EXPECT_LT(moved->sort_key, a.sort_key);
  Task expected = b;
  expected.sort_key = moved->sort_key;
  EXPECT_EQ(*moved, expected);
  EXPECT_EQ(f.get(parent.id), parent);
}

// ---- Delete

TEST(TaskDelete, TakesLiveSubtasksAndUndoBringsBackExactlyThem) {
  Fixture f;
  Task parent = f.add("Родитель");
  Task a = f.add("А", parent.id);
  Task b = f.add("Б", parent.id);
  Task early = f.add("Раньше", parent.id);
  ASSERT_TRUE(delete_task(*f.core, early.id));
  // This subtask was deleted on its own earlier. The mark 7 makes it possible to see later whether
  // deleting or restoring the parent touched it.
  f.exec(fmt::format("UPDATE tasks SET deleted_at = 7 WHERE id = '{}'", early.id));

  ASSERT_TRUE(delete_task(*f.core, parent.id));
  EXPECT_EQ(f.last_label(), "Удаление задачи");
  // The parent and its live subtasks share one deletion time.
  EXPECT_EQ(f.number(fmt::format("SELECT count(DISTINCT deleted_at) FROM tasks WHERE id IN ('{}', '{}', '{}')",
                                 parent.id, a.id, b.id)),
            1);
  EXPECT_EQ(f.number(fmt::format("SELECT deleted_at FROM tasks WHERE id = '{}'", early.id)), 7);
  // Deleting a second time is an error, not a silent success.
  EXPECT_EQ(error_text(delete_task(*f.core, parent.id)), fmt::format("задачи {} нет", parent.id));

  f.undo();
  // get reports a failure for a deleted task, so this loop checks that all three are live again.
  for (const Task& t : {parent, a, b}) EXPECT_EQ(f.get(t.id).id, t.id);
  EXPECT_EQ(f.number(fmt::format("SELECT deleted_at FROM tasks WHERE id = '{}'", early.id)), 7);
}

// Without the open subtask only the done one remains, so the parent rolls up to Done. The deletion
// and the roll-up share one step, and a single undo restores both rows in full.
TEST(TaskDelete, DeletingLastOpenSubtaskFinishesParent) {
  Fixture f;
  Family fam = family(f, {TaskStatus::Done, TaskStatus::Open});
  ASSERT_TRUE(delete_task(*f.core, fam.children[1].id));
  EXPECT_EQ(f.get(fam.parent.id).status, TaskStatus::Done);
  f.undo();
  EXPECT_EQ(f.get(fam.parent.id), fam.parent);
  EXPECT_EQ(f.get(fam.children[1].id), fam.children[1]);
}

TEST(TaskDelete, LeavesRecurrenceRowsAlone) {
  Fixture f;
  NewTask input;
  input.title = "Повтор";
  input.schedule = Schedule::Interval{1, 2};
  Task task = f.add(input);
  f.exec(fmt::format("INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) "
                     "VALUES ('r1', '{}', 'FREQ=DAILY', 'UTC', 1, 1)",
                     task.id));
  ASSERT_TRUE(delete_task(*f.core, task.id));
  // Deleting a task leaves its recurrence live and unstamped: updated_at is still the 1 written
  // above.
  EXPECT_EQ(f.number("SELECT count(*) FROM recurrences WHERE deleted_at IS NULL AND updated_at = 1"), 1);
}

// ---- What a merge of two devices' edits can leave
//
// Each case writes its merged state with SQL, foreign keys off as a merge that lands a
// row before the one it names finds them, then reads it back through the lists.

struct Merged : Fixture {
  void write(std::string_view query) {
    exec("PRAGMA foreign_keys = OFF");
    exec(query);
    exec("PRAGMA foreign_keys = ON");
  }
  // Looks the task up by title without checking deleted_at, so it also finds deleted rows. Titles
  // must be unique within a test and free of single quotes.
  std::string id_of(std::string_view title) {
    return text(fmt::format("SELECT id FROM tasks WHERE title = '{}'", title));
  }
  // Titles in list order, a subtask marked ">".
  static std::string shape(const Result<std::vector<Task>>& list) {
    // A failed read is recorded as a failure and then treated as an empty list, which gives an
    // empty string. A task a with its subtask b reads as "a >b".
    EXPECT_TRUE(list) << list.error().message();
    std::string out;
    for (const auto& task : list.value_or(std::vector<Task>{})) {
      if (!out.empty()) out += ' ';
      out += (task.parent_id ? ">" : "") + task.title;
    }
    return out;
  }
  std::string inbox_top() { return shape(top_level_tasks(*core, std::nullopt)); }
  std::string inbox_page() {
    return shape(task_sort::folder_tasks(*core, std::nullopt, task_sort::TaskSort::Manual, false, "UTC"));
  }
  // 999 stands for a failed count: it matches none of the expected numbers, so the comparison
  // fails instead of stopping the test.
  std::uint64_t inbox_count() { return folders::open_task_count(*core, std::nullopt).value_or(999); }
  // "parent:subtasks" for every title with subtasks, among a..d.
  std::string nesting() {
    // Titles without subtasks are skipped, so a state with no nesting gives an empty string.
    std::string out;
    for (std::string_view title : {"a", "b", "c", "d"}) {
      std::string subs = shape(subtasks(*core, id_of(title)));
      if (subs.empty()) continue;
      if (!out.empty()) out += ' ';
      out += fmt::format("{}:{}", title, subs);
    }
    return out;
  }
};

TEST(TaskMergedState, TaskWhoseFolderIsGoneIsInTheInbox) {
  struct Case {
    const char* name;
    const char* merge;  // {0}: the folder's id
  } cases[] = {
      {"folder soft-deleted", "UPDATE folders SET deleted_at = 1 WHERE id = '{0}'"},
      {"folder row removed", "DELETE FROM folders WHERE id = '{0}'"},
      {"folder id names no row", "UPDATE tasks SET folder_id = 'no-such-folder' WHERE folder_id = '{0}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Merged f;
    std::string folder = f.folder("Папка");
    std::string other = f.folder("Другая");
    f.add("a");
    Task b = f.add("b", std::nullopt, folder);
    f.add("sub", b.id);
    f.add("c", std::nullopt, other);
    // Using the title as the key makes the expected order easy to read: a, then b, then c.
    f.exec("UPDATE tasks SET sort_key = title");
    ASSERT_EQ(f.inbox_top(), "a");

    // The statement comes from a table at run time, so fmt needs fmt::runtime to accept it as a
    // format string. With foreign keys off, deleting the folder row leaves b still pointing at it.
    f.write(fmt::format(fmt::runtime(c.merge), folder));
    EXPECT_EQ(f.inbox_top(), "a b");
    // The page view lists subtasks under their parent, so sub comes along with b. The count below
    // covers top-level tasks, a and b, and leaves sub out.
    EXPECT_EQ(f.inbox_page(), "a b >sub");
    EXPECT_EQ(f.inbox_count(), 2u);
    EXPECT_EQ(f.shape(top_level_tasks(*f.core, other)), "c");
    EXPECT_EQ(folders::open_task_count(*f.core, other).value(), 1u);
  }
}

// A link holds only if it leads to a live task that is itself at the top level. In the last case c
// points at b, which is under a, so c is lifted to the top while b stays. Lifted tasks come after
// the regular ones, which is why that case gives "a d c" although c has the smaller key. In a
// cycle neither task can be the parent, so both are lifted.
TEST(TaskMergedState, BrokenParentLinksShowAtTheTopLevelOnce) {
  // Before the merge: a with its subtask b, then c and d, all in the inbox.
  struct Case {
    const char* name;
    const char* merge;  // statements over titles
    const char* top;    // tasks_in_folder and the count
    const char* page;   // folder_tasks
    const char* nesting;
  } cases[] = {
      {"as one device leaves it", "", "a c d", "a >b c d", "a:>b"},
      {"parent soft-deleted", "UPDATE tasks SET deleted_at = 1 WHERE title = 'a'", "c d b", "c d b", ""},
      {"parent id names no row", "UPDATE tasks SET parent_id = 'no-such-task' WHERE title = 'b'", "a c d b",
       "a c d b", ""},
      {"cycle of two", "UPDATE tasks SET parent_id = (SELECT id FROM tasks WHERE title = 'd') WHERE title = 'c'; "
       "UPDATE tasks SET parent_id = (SELECT id FROM tasks WHERE title = 'c') WHERE title = 'd'",
       "a c d", "a >b c d", "a:>b"},
      {"parent and subtask each other's parent",
       "UPDATE tasks SET parent_id = (SELECT id FROM tasks WHERE title = 'b') WHERE title = 'a'", "c d a b",
       "c d a b", ""},
      {"subtask of a subtask",
       "UPDATE tasks SET parent_id = (SELECT id FROM tasks WHERE title = 'b') WHERE title = 'c'", "a d c",
       "a >b d c", "a:>b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Merged f;
    Task a = f.add("a");
    f.add("b", a.id);
    f.add("c");
    f.add("d");
    f.exec("UPDATE tasks SET sort_key = title");
    // The first case has no merge statement and shows the undamaged state.
    if (*c.merge) f.write(c.merge);

    EXPECT_EQ(f.inbox_top(), c.top);
    EXPECT_EQ(f.inbox_page(), c.page);
    EXPECT_EQ(f.nesting(), c.nesting);
    // Counts the titles from the expected string: "c d b" has two spaces, hence 3. This holds
    // because no case expects an empty top level.
    std::uint64_t shown_top = std::count(std::string_view(c.top).begin(), std::string_view(c.top).end(), ' ') + 1;
    EXPECT_EQ(f.inbox_count(), shown_top);
  }
}

TEST(TaskMergedState, EqualSortKeysAreOrderedById) {
  // The row inserted first gets the larger id, so a read that falls back on the table
  // or index order shows the pair the other way round.
  struct Case {
    const char* name;
    // Each reader reduces its own list to ids in the order returned, so the same tie can be
    // checked through every one of them. The parent's id matters to the subtasks reader alone.
    std::function<std::vector<std::string>(Merged&, const std::string& parent)> read;
  } cases[] = {
      {"tasks_in_folder",
       [](Merged& f, const std::string&) {
         std::vector<std::string> out;
         auto list = top_level_tasks(*f.core, std::nullopt);
         for (const auto& t : list.value()) out.push_back(t.id);
         return out;
       }},
      {"folder_tasks",
       [](Merged& f, const std::string&) {
         std::vector<std::string> out;
         auto list = task_sort::folder_tasks(*f.core, std::nullopt, task_sort::TaskSort::Manual, false, "UTC");
         for (const auto& t : list.value()) {
           if (!t.parent_id) out.push_back(t.id);
         }
         return out;
       }},
      {"subtasks",
       [](Merged& f, const std::string& parent) {
         std::vector<std::string> out;
         auto list = subtasks(*f.core, parent);
         for (const auto& t : list.value()) out.push_back(t.id);
         return out;
       }},
      {"sibling keys",
       [](Merged& f, const std::string&) {
         auto locked = f.core->lock();
         std::vector<std::string> out;
         auto list = sibling_keys(locked.conn(), std::nullopt, std::nullopt, std::nullopt);
         for (const auto& [id, key] : list.value()) out.push_back(id);
         return out;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Merged f;
    Task parent = f.add("parent");
    // The subtasks reader needs the tied pair under the parent; the others need it at the top
    // level, beside the parent.
    bool sub = std::string_view(c.name) == "subtasks";
    std::optional<std::string> under = sub ? std::optional(parent.id) : std::nullopt;
    Task first = f.add("first", under);
    Task second = f.add("second", under);
    f.exec(fmt::format("UPDATE tasks SET id = 'tie-2' WHERE id = '{}'", first.id));
    f.exec(fmt::format("UPDATE tasks SET id = 'tie-1' WHERE id = '{}'", second.id));
    // The parent's key with a letter added sorts right behind the parent's own, and both tasks get
    // the same one, so only the id can decide between them.
    f.exec(fmt::format("UPDATE tasks SET sort_key = '{}' WHERE id IN ('tie-1', 'tie-2')", parent.sort_key + "V"));
    auto ids = c.read(f, parent.id);
    // In the top-level readers the parent is a sibling of the pair and has to be taken out; for
    // subtasks there is nothing to remove.
    ids.erase(std::remove(ids.begin(), ids.end(), parent.id), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"tie-1", "tie-2"}));
  }
}


// ---- Placement from the neighbours

// position_key reads only the neighbours it needs; the whole list through key_for_position
// is the reference. One folder of 300 top-level tasks placed in every way (so the keys
// differ in length and shape), two of them tied on one key, one with a key no placement
// may use, subtasks and deleted tasks among them, tasks of another folder and of no
// folder beside them. Every position kind against every live sibling, as a create and as
// moves of several tasks, in three sibling scopes.
TEST(TaskPlacement, NeighbourKeysAreTheKeysOfTheWholeList) {
  Fixture f;
  std::string folder = f.folder("F");
  std::string other = f.folder("G");
  std::vector<std::string> made;
  for (int i = 0; i < 300; ++i) {
    NewTask input;
    input.title = fmt::format("Задача {}", i);
    input.folder_id = folder;
    // The conditional yields a temporary copy, which the const reference keeps alive for this
    // pass, so adding to made below does not invalidate it.
    const std::string& earlier = made.empty() ? std::string() : made[(i * 7919) % made.size()];
    // The first task has no earlier one to name, so it takes the default branch; after that,
    // remainders 3 and 4 both place at the end.
    switch (made.empty() ? 3 : i % 5) {
      case 0: input.position = Position::first(); break;
      case 1: input.position = Position::before(earlier); break;
      case 2: input.position = Position::after(earlier); break;
      default: input.position = Position::last(); break;
    }
    made.push_back(f.add(std::move(input)).id);
  }
  // Takes the lock for itself, so it is called before the loop below locks the core. The list
  // holds pairs of id and key in sibling order.
  auto ranked = [&](const std::optional<std::string>& in, const std::optional<std::string>& parent) {
    auto locked = f.core->lock();
    auto list = sibling_keys(locked.conn(), in, parent, std::nullopt);
    EXPECT_TRUE(list) << list.error().message();
    return list.value_or(sort_key::SiblingList{});
  };
  auto list = ranked(folder, std::nullopt);
  ASSERT_EQ(list.size(), 300u);
  // Two neighbours with the same key leave no key strictly between them, so placing there is an
  // edge case that both methods have to settle alike.
  f.exec(fmt::format("UPDATE tasks SET sort_key = '{}' WHERE id = '{}'", list[100].second, list[101].first));
  f.exec(fmt::format("UPDATE tasks SET sort_key = '{}' WHERE id = '{}'", list[200].second + "0", list[200].first));
  std::string parent = list[50].first;
  for (int i = 0; i < 20; ++i) {
    NewTask input;
    input.title = fmt::format("Подзадача {}", i);
    input.parent_id = parent;
    input.position = i % 3 == 0 ? Position::first() : Position::last();
    f.add(std::move(input));
  }
  // The deleted tasks include both ends of the list. A placement at the start or the end that
  // failed to skip deleted rows would read the wrong key there.
  std::vector<std::string> gone{list.front().first, list.back().first, list[150].first};
  for (const auto& id : gone) ASSERT_TRUE(delete_task(*f.core, id));
  for (int i = 0; i < 5; ++i) {
    f.add(fmt::format("Чужая {}", i), std::nullopt, other);
    f.add(fmt::format("Без папки {}", i));
  }

  struct Scope {
    const char* name;
    std::optional<std::string> folder;
    std::optional<std::string> parent;
  };
  const Scope scopes[] = {
      {"top level of a folder", folder, std::nullopt},
      {"subtasks", folder, parent},
      {"top level without a folder", std::nullopt, std::nullopt},
  };
  // Turns a key or an error into one string, so refusals are compared as well as successes.
  auto outcome = [](const Result<std::string>& key) { return key ? *key : "ошибка: " + key.error().message(); };
  // The folder keeps 297 live tasks; with the 4 extra targets that makes 301, or 604 positions
  // counting first and last, and 3020 over the 5 movers. The subtasks add 250 and the tasks
  // without a folder 100, for 3370 comparisons in total.
  int placed = 0;
  for (const auto& scope : scopes) {
    SCOPED_TRACE(scope.name);
    auto live = ranked(scope.folder, scope.parent);
    ASSERT_GE(live.size(), 5u);
    // A create, then moves of the first, a middle, a tied and the last sibling.
    std::vector<std::optional<std::string>> movers{std::nullopt, live.front().first, live[live.size() / 2].first,
                                                   list[101].first, live.back().first};
    // Besides the live siblings, the targets include a deleted task and an id that names nothing.
    // The parent is a sibling in the first scope but a stranger in the other two.
    std::vector<std::string> targets{gone.front(), parent, made.back(), "нет-такой"};
    for (const auto& [id, key] : live) targets.push_back(id);
    for (const auto& exclude : movers) {
      SCOPED_TRACE(exclude.value_or("create"));
      // The lock is held across both calculations, so they see the same rows. The moved task is
      // left out of both, since it can't be its own neighbour.
      auto locked = f.core->lock();
      auto whole = sibling_keys(locked.conn(), scope.folder, scope.parent, exclude);
      ASSERT_TRUE(whole);
      std::vector<Position> positions{Position::first(), Position::last()};
      for (const auto& id : targets) {
        positions.push_back(Position::before(id));
        positions.push_back(Position::after(id));
      }
      for (const auto& position : positions) {
        auto expected = sort_key::key_for_position(*whole, position);
        auto got = position_key(locked.conn(), scope.folder, scope.parent, exclude, position);
        EXPECT_EQ(outcome(got), outcome(expected)) << static_cast<int>(position.kind) << " " << position.id;
        if (expected) ++placed;
      }
    }
  }
  // Most positions place: the comparison is over keys, not over a run of errors.
  EXPECT_GT(placed, 1000);
}

// Creating and moving place through the neighbours: the keys they store are the ones
// the whole list gives.
TEST(TaskPlacement, CreateAndMoveStoreTheWholeListKey) {
  Fixture f;
  std::string folder = f.folder("F");
  std::vector<Task> made;
  for (int i = 0; i < 12; ++i) made.push_back(f.add(fmt::format("Задача {}", i), std::nullopt, folder));
  // The positions name tasks 5 and 11, while the moved task is number 0, so it is never asked to
  // stand next to itself.
  const Position positions[] = {Position::first(), Position::last(), Position::before(made[5].id),
                                Position::after(made[5].id), Position::after(made[11].id)};
  for (const auto& position : positions) {
    SCOPED_TRACE(position.id);
    std::string expected;
    {
      // The expected key is worked out before the change, in a block that releases the lock before
      // create_task is called.
      auto locked = f.core->lock();
      auto whole = sibling_keys(locked.conn(), folder, std::nullopt, std::nullopt);
      ASSERT_TRUE(whole);
      expected = sort_key::key_for_position(*whole, position).value();
    }
    NewTask input;
    input.title = "Новая";
    input.folder_id = folder;
    input.position = position;
    EXPECT_EQ(f.add(std::move(input)).sort_key, expected);
    {
      auto locked = f.core->lock();
      // The list is read again because the new task has just joined it, this time without the task
      // about to move. Each round leaves its new task behind, so the next one starts from a longer
      // list.
      auto whole = sibling_keys(locked.conn(), folder, std::nullopt, made[0].id);
      ASSERT_TRUE(whole);
      expected = sort_key::key_for_position(*whole, position).value();
    }
    auto moved = move_task(*f.core, made[0].id, folder, std::nullopt, position);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->sort_key, expected);
  }
}

}  // namespace
}  // namespace vindrel_core::tasks
