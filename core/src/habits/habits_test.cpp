/*
 * Checks the habit operations through the calls other code makes: each test writes with create,
 * update, move, archive or delete and then looks at the answer, the stored rows, the undo label
 * and the change notices. Helpers such as add, mark, reload, undo and steps set up the data and
 * read it back. Tables of cases hold inputs that differ in one respect, and each failure prints
 * the case's own description. Since notices gather over a test, those that count them clear the
 * list after the set-up.
 */
#include "habits/habits.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "habits/habits_testing.hpp"

namespace vindrel_core::habits {
namespace {

using events::ChangeKind;

// The fixture is inherited as protected, which still lets the test bodies use its members, because
// TEST_F makes each test a class derived from this one.
class HabitsTest : public ::testing::Test, protected testing::HabitFixture {
 protected:
  // Names in list order, so one comparison covers both which habits are listed and how they are
  // sorted. A failed load is reported as a test failure and gives an empty list instead of
  // stopping the test.
  std::vector<std::string> names(bool include_archived) {
    auto list = load_habits(*core, include_archived);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    for (const auto& h : list.value_or(std::vector<Habit>{})) out.push_back(h.name);
    return out;
  }
  // The smallest input that create_habit accepts: a name and a start day. The kind stays yes/no,
  // so no target is needed, and a test changes just the field it is about.
  NewHabit input(std::string name = "Бег") {
    NewHabit in;
    in.name = std::move(name);
    in.started_on = "2024-03-01";
    return in;
  }
};

// Runs the three text rules through one table. They share a result type of optional text, so a
// case can expect a value, none or an error.
TEST_F(HabitsTest, FieldRules) {
  struct Case {
    std::string what;
    Result<std::optional<std::string>> got;
    Result<std::optional<std::string>> want;
  };
  auto some = [](std::string s) { return Result<std::optional<std::string>>(std::optional<std::string>(s)); };
  auto none = Result<std::optional<std::string>>(std::optional<std::string>());
  // The expected error is built with fail_invalid, as the real one is, so any prefix that call
  // adds is the same on both sides and the cases list the bare message.
  auto error = [](std::string s) { return Result<std::optional<std::string>>(fail_invalid(s)); };
  // check_name returns a plain string because a name is never none. This wraps it so that it fits
  // the table, and passes an error on unchanged.
  auto name = [](std::string_view s) -> Result<std::optional<std::string>> {
    auto r = check_name(s);
    if (!r) return std::unexpected(r.error());
    return std::optional<std::string>(*r);
  };
  // Each letter takes two bytes in UTF-8, so the 200 letters are 400 bytes long. A limit counted
  // in bytes would refuse them; one counted in characters accepts them exactly at the edge.
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += "ж";
  const Case cases[] = {
      {"name trimmed", name("  Бег  "), some("Бег")},
      {"name of spaces", name("   "), error("у привычки должно быть название")},
      {"200 Cyrillic letters", name(letters), some(letters)},
      {"201 characters", name(std::string(201, 'a')), error("название длиннее 200 символов")},
      {"unit trimmed", check_unit("  км "), some("км")},
      {"blank unit is none", check_unit("  "), none},
      {"no unit", check_unit(std::nullopt), none},
      {"33-character unit", check_unit(std::string(33, 'u')), error("единица длиннее 32 символов")},
      {"2000-character description", check_description(" " + std::string(2000, 'd') + "\n"),
       some(std::string(2000, 'd'))},
      {"2001-character description", check_description(std::string(2001, 'd')), error("пояснение длиннее 2000 символов")},
      {"blank description is none", check_description(" \t "), none},
  };
  // The wanted result picks the branch. The ASSERT comes before the value or the error is read,
  // because reading the one that is not there is undefined.
  for (const auto& c : cases) {
    if (c.want) {
      ASSERT_TRUE(c.got) << c.what << ": " << c.got.error().message();
      EXPECT_EQ(*c.got, *c.want) << c.what;
    } else {
      ASSERT_FALSE(c.got) << c.what;
      EXPECT_EQ(c.got.error().message(), c.want.error().message()) << c.what;
    }
  }
}

// Covers trimming, the defaults, the single notice and the undo step of a creation, then a numeric
// habit whose target is minus zero.
TEST_F(HabitsTest, CreateAppliesDefaultsAndIsOneUndoStep) {
  NewHabit in = input("  Вода ");
  in.kind = HabitKind::Bool;
  in.target = 5;  // a yes/no habit has no target
  in.unit = "  стакан ";
  in.rrule = "  FREQ=WEEKLY;BYDAY=MO ";
  auto created = create_habit(*core, in);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->name, "Вода");
  EXPECT_EQ(created->target, std::nullopt);
  EXPECT_EQ(created->unit, "стакан");
  EXPECT_EQ(created->rrule, "FREQ=WEEKLY;BYDAY=MO");
  EXPECT_EQ(created->direction, HabitDirection::AtLeast);
  EXPECT_EQ(created->description, std::nullopt);
  EXPECT_FALSE(created->archived);
  // Habit compares every field, so this shows that the answer built in memory, with its generated
  // id and sort key, equals the row that was stored.
  EXPECT_EQ(reload(*created), *created);
  // quote() turns SQL NULL into the text NULL, which tells a missing target apart from a stored 0
  // or the 5 that was sent.
  EXPECT_EQ(text(fmt::format("SELECT quote(target) FROM habits WHERE id = '{}'", created->id)), "NULL");
  EXPECT_EQ(last_label(), "Новая привычка");
  // One creation gives one notice, and it names the habits kind alone.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], std::vector<ChangeKind>{ChangeKind::Habits});

  auto every_day = create_habit(*core, input("Зарядка"));
  ASSERT_TRUE(every_day);
  EXPECT_EQ(every_day->rrule, "FREQ=DAILY");
  NewHabit zero = input("Сахар");
  zero.kind = HabitKind::Number;
  zero.target = -0.0;
  zero.direction = HabitDirection::AtMost;
  auto numeric = create_habit(*core, zero);
  ASSERT_TRUE(numeric) << numeric.error().message();
  EXPECT_EQ(numeric->target, 0.0);
  // The comparison above cannot tell the zeros apart, since -0.0 == 0.0. Only the sign bit shows
  // that the minus was dropped.
  EXPECT_FALSE(std::signbit(*numeric->target));
  EXPECT_EQ(names(false), (std::vector<std::string>{"Вода", "Зарядка", "Сахар"}));  // each last when created

  // Three habits were created, so three undos are needed to empty the table.
  undo();
  undo();
  undo();
  EXPECT_EQ(number("SELECT count(*) FROM habits"), 0);  // undoing a creation removes the row
}

// Each case spoils a valid input and expects the exact message; afterwards the tables, the step
// count and the notices must be as they were before the loop.
TEST_F(HabitsTest, RefusedCreatesWriteNothing) {
  // Archived on purpose: a case below asks for a place before it, which is refused because
  // siblings are only the habits in use.
  Habit archived = add("Архив");
  ASSERT_TRUE(set_archived(*core, archived.id, true));
  // The snapshot and the clearing come after the set-up, whose own writes would otherwise count as
  // changes made by the refused calls.
  const std::string before = tables();
  const std::size_t steps_before = steps();
  notices.clear();

  struct Case {
    std::string what;
    std::function<void(NewHabit&)> change;
    std::string error;
  };
  // NaN fails every ordered comparison, so a check for target < 0 alone would let it in. The
  // infinite case needs the finite test for the same reason.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The first case has two faults and expects the message for the name, which pins the order of
  // the checks. The last two fail later than the rest, inside the write step, when the position is
  // looked up among the siblings.
  const Case cases[] = {
      {"blank name before a bad colour", [](NewHabit& h) { h.name = " "; h.color = "red"; },
       "у привычки должно быть название"},
      {"bad colour", [](NewHabit& h) { h.color = "red"; }, "цвета red нет в палитре"},
      {"empty colour", [](NewHabit& h) { h.color = ""; }, "цвета  нет в палитре"},
      {"blank rule", [](NewHabit& h) { h.rrule = "   "; }, "расписание привычки не может быть пустым"},
      {"unreadable rule", [](NewHabit& h) { h.rrule = "FREQ=SOMETIMES"; },
       "расписание привычки не разобрать: неверная часть «FREQ=SOMETIMES»"},
      {"impossible start day", [](NewHabit& h) { h.started_on = "2025-02-30"; },
       "день должен быть в виде ГГГГ-ММ-ДД, а не 2025-02-30"},
      {"start day without leading zeros", [](NewHabit& h) { h.started_on = "2025-2-3"; },
       "день должен быть в виде ГГГГ-ММ-ДД, а не 2025-2-3"},
      {"long unit", [](NewHabit& h) { h.unit = std::string(33, 'u'); }, "единица длиннее 32 символов"},
      {"numeric without target", [](NewHabit& h) { h.kind = HabitKind::Number; },
       "у числовой привычки должна быть цель"},
      {"negative target", [](NewHabit& h) { h.kind = HabitKind::Number; h.target = -1; },
       "цель должна быть неотрицательным числом"},
      {"NaN target", [&](NewHabit& h) { h.kind = HabitKind::Number; h.target = nan; },
       "цель должна быть неотрицательным числом"},
      {"infinite target", [&](NewHabit& h) { h.kind = HabitKind::Number; h.target = inf; },
       "цель должна быть неотрицательным числом"},
      {"before an archived habit", [&](NewHabit& h) { h.position = sort_key::Position::before(archived.id); },
       "соседа " + archived.id + " нет в списке"},
      {"after no habit", [](NewHabit& h) { h.position = sort_key::Position::after("nope"); },
       "соседа nope нет в списке"},
  };
  // A fresh input for each case keeps one case's change from reaching the next.
  for (const auto& c : cases) {
    NewHabit in = input();
    c.change(in);
    auto created = create_habit(*core, in);
    ASSERT_FALSE(created) << c.what;
    EXPECT_EQ(created.error().message(), "неверные данные: " + c.error) << c.what;
  }
  EXPECT_EQ(tables(), before);
  EXPECT_EQ(steps(), steps_before);
  EXPECT_TRUE(notices.empty());
}

// Follows two habits through a chain of patches, so later steps rely on what the earlier ones
// left: the yes/no habit becomes numeric, and the numeric one becomes yes/no.
TEST_F(HabitsTest, UpdateRules) {
  Habit yes_no = add("Да/нет");
  Habit numeric = add_numeric("Шаги", 10000, HabitDirection::AtLeast);
  mark(numeric, "2024-03-02", 12000);

  // The stored habit has no target and the patch brings none, so the change of kind is refused as
  // a whole. The next patch sends both at once and passes.
  auto turned = update_habit(*core, yes_no.id, HabitPatch{.kind = HabitKind::Number});
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error().message(), "неверные данные: у числовой привычки должна быть цель");
  auto with_target = update_habit(*core, yes_no.id, HabitPatch{.kind = HabitKind::Number, .target = 1.0});
  ASSERT_TRUE(with_target) << with_target.error().message();
  EXPECT_EQ(with_target->kind, HabitKind::Number);
  EXPECT_EQ(with_target->target, 1.0);
  // The value given is an empty inner optional, which sets the outer one: a request to clear the
  // target, not a patch without it.
  auto cleared_target = update_habit(*core, yes_no.id, HabitPatch{.target = std::optional<double>()});
  ASSERT_FALSE(cleared_target);
  EXPECT_EQ(cleared_target.error().message(), "неверные данные: у числовой привычки должна быть цель");

  auto to_bool = update_habit(*core, numeric.id, HabitPatch{.kind = HabitKind::Bool});
  ASSERT_TRUE(to_bool);
  EXPECT_EQ(to_bool->target, std::nullopt);
  // The target is gone, but the mark of 12000 made above keeps its number, so changing the kind
  // loses no entries.
  EXPECT_EQ(number(fmt::format("SELECT value FROM habit_entries WHERE habit_id = '{}'", numeric.id)), 12000);

  auto described = update_habit(*core, numeric.id,
                                HabitPatch{.description = std::optional<std::string>("  Каждый день  "),
                                           .unit = std::optional<std::string>("шаг"),
                                           .color = std::optional<std::string>("sky")});
  ASSERT_TRUE(described);
  EXPECT_EQ(described->description, "Каждый день");
  EXPECT_EQ(described->color, "sky");
  struct Clear {
    std::string what;
    HabitPatch patch;
  };
  const Clear clears[] = {
      {"description cleared", HabitPatch{.description = std::optional<std::string>()}},
      {"blank description", HabitPatch{.description = std::optional<std::string>("   ")}},
  };
  for (const auto& c : clears) {
    // The description is put back before each case. Otherwise the second case would find none
    // already there and pass without clearing anything.
    ASSERT_TRUE(update_habit(*core, numeric.id, HabitPatch{.description = std::optional<std::string>("x")}));
    auto cleared = update_habit(*core, numeric.id, c.patch);
    ASSERT_TRUE(cleared) << c.what;
    EXPECT_EQ(cleared->description, std::nullopt) << c.what;
  }
  auto uncoloured = update_habit(*core, numeric.id,
                                 HabitPatch{.unit = std::optional<std::string>(), .color = std::optional<std::string>()});
  ASSERT_TRUE(uncoloured);
  EXPECT_EQ(uncoloured->unit, std::nullopt);
  EXPECT_EQ(uncoloured->color, std::nullopt);
  EXPECT_EQ(uncoloured->name, "Шаги");  // no name in the patch keeps it

  // A new rule is measured against the habit's own start, not today.
  auto until = update_habit(*core, numeric.id, HabitPatch{.rrule = "FREQ=DAILY;UNTIL=20240229"});
  ASSERT_FALSE(until);
  EXPECT_EQ(until.error().message(), "неверные данные: расписание привычки не подходит: UNTIL раньше начала серии");

  // Counted right before the empty patch, so the difference of one belongs to that call alone.
  const std::size_t before = steps();
  auto empty = update_habit(*core, numeric.id, HabitPatch{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(steps(), before + 1);
  EXPECT_EQ(last_label(), "Правка привычки");

  // Deleted habits are hidden from the lookup that update_habit starts with, so the patch is
  // refused as if the id had never existed.
  ASSERT_TRUE(delete_habit(*core, numeric.id));
  auto gone = update_habit(*core, numeric.id, HabitPatch{.name = "x"});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "неверные данные: привычки " + numeric.id + " нет");
}

// A delete must take the marks that are live at that moment and leave those cleared earlier, so
// that undo brings back exactly what the delete removed.
TEST_F(HabitsTest, DeleteTakesTheLiveMarksAlong) {
  Habit with_marks = add("С отметками");
  Habit without = add("Без отметок");
  // Four marks are made and the last is cleared, which leaves three live ones for the delete to
  // take.
  for (auto d : {"2024-03-01", "2024-03-02", "2024-03-03", "2024-03-04"}) mark(with_marks, d);
  mark(with_marks, "2024-03-04", std::nullopt);  // cleared before the delete
  const std::string cleared = fmt::format(
      "SELECT deleted_at FROM habit_entries WHERE habit_id = '{}' AND day = '2024-03-04'", with_marks.id);
  // Cleared long before, so the delete's own moment cannot meet it by chance.
  exec(fmt::format("UPDATE habit_entries SET deleted_at = 5 WHERE habit_id = '{}' AND day = '2024-03-04'",
                   with_marks.id));
  notices.clear();
  ASSERT_TRUE(delete_habit(*core, with_marks.id));
  EXPECT_EQ(last_label(), "Удаление привычки");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], (std::vector<ChangeKind>{ChangeKind::Habits, ChangeKind::HabitEntries}));
  // The join matches marks by the habit's own deletion time: the three live marks carry the same
  // moment as the habit. The cleared one holds 5 and is not counted.
  EXPECT_EQ(number(fmt::format("SELECT count(*) FROM habit_entries e JOIN habits h ON h.id = e.habit_id "
                               "WHERE h.id = '{}' AND e.deleted_at = h.deleted_at",
                               with_marks.id)),
            3);
  // The earlier clearing time must survive; had the delete stamped this mark too, it would hold
  // the newer moment.
  EXPECT_EQ(number(cleared), 5);
  notices.clear();
  ASSERT_TRUE(delete_habit(*core, without.id));
  // With no marks to delete, the notice leaves out the entries kind.
  EXPECT_EQ(notices[0], std::vector<ChangeKind>{ChangeKind::Habits});
  EXPECT_EQ(names(true), std::vector<std::string>{});
  // One undo for each delete. Both habits return in their old order, and three live marks, not
  // four, show that the cleared one stayed cleared.
  undo();
  undo();
  EXPECT_EQ(names(true), (std::vector<std::string>{"С отметками", "Без отметок"}));
  EXPECT_EQ(number("SELECT count(*) FROM habit_entries WHERE deleted_at IS NULL"), 3);
}

// Walks three habits through archiving, undo and moves. Each check depends on the order and the
// flags the earlier steps left.
TEST_F(HabitsTest, OrderArchiveAndMoves) {
  Habit a = add("A"), b = add("B"), c = add("C");
  ASSERT_TRUE(set_archived(*core, b.id, true));
  EXPECT_EQ(last_label(), "Привычка в архив");
  EXPECT_EQ(names(false), (std::vector<std::string>{"A", "C"}));
  // B was created between A and C but is listed last, because the archive flag sorts before the
  // sort key.
  EXPECT_EQ(names(true), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_TRUE(reload(b).archived);
  ASSERT_TRUE(set_archived(*core, b.id, true));  // already archived: still a step
  EXPECT_EQ(last_label(), "Привычка в архив");
  ASSERT_TRUE(set_archived(*core, b.id, false));
  EXPECT_EQ(names(false), (std::vector<std::string>{"A", "B", "C"}));
  undo();  // "Привычка из архива" undone: back in the archive
  EXPECT_TRUE(reload(b).archived);

  struct Refused {
    std::string what;
    std::string id;
    sort_key::Position position;
    std::string error;
  };
  // B is in the archive again after the undo, so it is no neighbour for A. A itself is left out of
  // its own siblings, which gives the same message.
  const Refused refused[] = {
      {"before itself", a.id, sort_key::Position::before(a.id), "соседа " + a.id + " нет в списке"},
      {"after an archived habit", a.id, sort_key::Position::after(b.id), "соседа " + b.id + " нет в списке"},
      {"a habit that is gone", "nope", sort_key::Position::first(), "привычки nope нет"},
  };
  for (const auto& r : refused) {
    auto moved = move_habit(*core, r.id, r.position);
    ASSERT_FALSE(moved) << r.what;
    EXPECT_EQ(moved.error().message(), "неверные данные: " + r.error) << r.what;
  }
  ASSERT_TRUE(move_habit(*core, c.id, sort_key::Position::before(a.id)));
  EXPECT_EQ(last_label(), "Перенос привычки");
  // B is still archived, so only C and A show: C was placed before A.
  EXPECT_EQ(names(false), (std::vector<std::string>{"C", "A"}));
  // An archived habit gets its place among the habits in use for when it comes back.
  ASSERT_TRUE(move_habit(*core, b.id, sort_key::Position::first()));
  EXPECT_TRUE(reload(b).archived);
  ASSERT_TRUE(set_archived(*core, b.id, false));
  // The key given while B was archived counts once it returns, so B comes ahead of C and A.
  EXPECT_EQ(names(false), (std::vector<std::string>{"B", "C", "A"}));

  // The only habit in use moves against no siblings at all.
  ASSERT_TRUE(set_archived(*core, a.id, true));
  ASSERT_TRUE(set_archived(*core, c.id, true));
  // A and C are archived and B is left out as the one being moved, so the sibling list is empty.
  // Both ends must still yield a key.
  ASSERT_TRUE(move_habit(*core, b.id, sort_key::Position::last()));
  ASSERT_TRUE(move_habit(*core, b.id, sort_key::Position::first()));
}

TEST_F(HabitsTest, StoredRowsAsThePagesSeeThem) {
  // Rows as another device may leave them: an integer target, "at_most", equal sort
  // keys (each device placed one), which then keep an order by id.
  exec("INSERT INTO habits (id, name, kind, target, direction, started_on, sort_key, created_at, updated_at) VALUES "
       "('z', 'Z', 'number', 5, 'at_most', '2024-01-01', 'V', 1, 1), "
       "('y', 'Y', 'bool', NULL, 'at_least', '2024-01-01', 'V', 1, 1), "
       "('x', 'X', 'bool', NULL, 'at_least', '2024-01-01', 'V', 1, 1)");
  // All three rows share the key V and were inserted as z, y, x, so this order can come only from
  // the id as the second sort column.
  EXPECT_EQ(names(false), (std::vector<std::string>{"X", "Y", "Z"}));
  // Only the id is filled in, as that is what picks the row to read.
  Habit z = reload(Habit{.id = "z"});
  EXPECT_EQ(z.target, 5.0);
  EXPECT_EQ(z.direction, HabitDirection::AtMost);
  // The temporary lock lasts until the end of this statement, so it is released before move_habit
  // takes the lock for itself further down.
  auto siblings = sibling_keys(core->lock().conn(), std::nullopt);
  ASSERT_TRUE(siblings);
  ASSERT_EQ(siblings->size(), 3u);
  EXPECT_EQ((*siblings)[0].first, "x");
  // X leaves the group of equal keys: Y and Z stay on V, and X gets a key that sorts after them.
  ASSERT_TRUE(move_habit(*core, "x", sort_key::Position::after("z")));
  EXPECT_EQ(names(false), (std::vector<std::string>{"Y", "Z", "X"}));
}

}  // namespace
}  // namespace vindrel_core::habits
