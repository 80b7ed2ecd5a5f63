/*
 * Checks attachments against a seeded database, from title cutting to undo. Each test that needs
 * storage builds its own Fixture, calls the functions under test and compares their results, along
 * with step labels, step counts and change notices. Raw SQL through exec sets up states such as
 * deleted targets and fixed creation times. Those edits add no undo step, which the undo sequences
 * depend on.
 */
#include "tasks/attachments.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/db.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::attachments {
namespace {

using events::ChangeKind;

// The core fixture with targets to attach: two sketches (one with a scene and thumbnail),
// two runs (one unnamed) and a two-line note.
struct Fixture : testing::CoreFixture {
  // The NULL name of r1 forces the fallback to its template's name, and s2 has no scene row at
  // all. C++ turns the \r\n into real control characters before SQL sees the note.
  Fixture() {
    exec("INSERT INTO sketches (id, name, created_at, updated_at) VALUES ('s1', 'Схема', 1, 1), "
         "('s2', 'Пустой', 1, 1);"
         "INSERT INTO sketch_scenes (id, scene, thumbnail, created_at, updated_at) "
         "VALUES ('s1', x'00', 'data:image/png;base64,AA', 1, 1);"
         "INSERT INTO templates (id, name, sort_key, created_at, updated_at) VALUES ('tp', 'Сборы', 'V', 1, 1);"
         "INSERT INTO template_runs (id, template_id, name, run_date, created_at, updated_at) "
         "VALUES ('r1', 'tp', NULL, '2025-01-01', 1, 1), ('r2', 'tp', 'Поездка', '2025-01-02', 1, 1);"
         "INSERT INTO notes (id, text, created_at, updated_at) VALUES ('n1', 'Купить\r\nмолоко', 1, 1);");
  }
  std::string task(std::string title) {
    tasks::NewTask input;
    input.title = std::move(title);
    return tasks::create_task(*core, input).value().id;
  }
  // Looks only at the link's own deleted_at, so it also counts links whose task or target is
  // deleted and which the readers hide.
  std::int64_t live_links() { return number("SELECT count(*) FROM attachments WHERE deleted_at IS NULL"); }
  std::vector<std::string> attached_ids(AttachmentKind kind, std::string target) {
    std::vector<std::string> out;
    auto list = attached_tasks(*core, kind, target);
    // The message is evaluated only when the check fails; value_or then supplies an empty list, so
    // the helper still returns.
    EXPECT_TRUE(list) << list.error().message();
    for (const auto& t : list.value_or(std::vector<tasks::Task>{})) out.push_back(t.id);
    return out;
  }
};

// Success becomes "<ok>", so an unexpected success shows up as a plain text mismatch and error()
// is not called on it.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? "<ok>" : r.error().text();
}
std::string error_text(const Status& s) { return s ? "<ok>" : s.error().text(); }

// Links made by one attach share created_at and fall back to the order of their generated ids, so
// such lists are compared without regard to order.
std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST(NoteTitle, FirstLineTrimmedAndCut) {
  // One hundred characters: 79 letters, a space and 20 letters. The cut keeps 80, trimming drops
  // the space, and the 79 letters left take two bytes each in UTF-8, hence the 79 * 2 below.
  std::string hundred;
  for (int i = 0; i < 79; ++i) hundred += "ж";
  hundred += " ";  // the 80th character is a space, dropped before the ellipsis
  for (int i = 0; i < 20; ++i) hundred += "ы";
  // Exactly at the limit in characters but 160 bytes long, so a limit counted in bytes would
  // wrongly shorten it.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "ё";
  struct Case {
    std::string text, title;
  } cases[] = {
      {"", ""},
      {"\nвторая строка", ""},
      {"   \t\nвторая", ""},
      {"  Список покупок  \nхлеб", "Список покупок"},
      {"Строка\r\nдальше", "Строка"},
      {"одна строка", "одна строка"},
      {eighty + "\nещё", eighty},
      {hundred, hundred.substr(0, 79 * 2) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(note_title(c.text), c.title) << c.text;
}

TEST(ResolveTargets, TitlesAndThumbnailsByKind) {
  Fixture f;
  f.exec("INSERT INTO notes (id, text, created_at, updated_at, deleted_at) VALUES ('n2', 'x', 1, 1, 5)");
  auto locked = f.core->lock();
  struct Case {
    AttachmentKind kind;
    const char* id;
    std::optional<std::string> title, thumbnail;
  } cases[] = {
      {AttachmentKind::Sketch, "s1", "Схема", "data:image/png;base64,AA"},
      {AttachmentKind::Sketch, "s2", "Пустой", std::nullopt},  // never drawn
      {AttachmentKind::Run, "r1", "Сборы", std::nullopt},      // no name: the template's
      {AttachmentKind::Run, "r2", "Поездка", std::nullopt},
      {AttachmentKind::Note, "n1", "Купить", std::nullopt},
      {AttachmentKind::Note, "n2", std::nullopt, std::nullopt},  // deleted
      {AttachmentKind::Note, "s1", std::nullopt, std::nullopt},  // wrong table
  };
  for (const auto& c : cases) {
    // Even the deleted note and the id from the wrong table must come back as a success, only
    // without a title.
    auto summary = resolve_targets(locked.conn(), c.kind, c.id);
    ASSERT_TRUE(summary) << c.id;
    EXPECT_EQ(summary->title, c.title) << c.id;
    EXPECT_EQ(summary->thumbnail, c.thumbnail) << c.id;
  }
}

TEST(Attach, CountsOnlyNewLinksAndLabelsByCount) {
  Fixture f;
  std::string a = f.task("A"), b = f.task("B"), c = f.task("C");
  ASSERT_EQ(attach(*f.core, AttachmentKind::Sketch, "s1", {a}).value(), 1u);
  EXPECT_EQ(f.last_label(), "Прикрепить к задаче");
  // Cleared so that the check below sees the notices of the second attach alone.
  f.notices.clear();

  // Of the four ids, a is already attached and the second b is a repeat, which leaves two new
  // links and the plural label.
  EXPECT_EQ(attach(*f.core, AttachmentKind::Sketch, "s1", {a, b, c, b}).value(), 2u);
  EXPECT_EQ(f.last_label(), "Прикрепить к задачам");
  // Two rows were written, yet one notice with one kind is expected.
  EXPECT_EQ(f.notices, std::vector<std::vector<ChangeKind>>{{ChangeKind::Attachments}});
  EXPECT_EQ(sorted(f.attached_ids(AttachmentKind::Sketch, "s1")), sorted({a, b, c}));

  // Nothing new: no step, no notice.
  std::size_t steps = f.steps();
  f.notices.clear();
  // Covers both ways to have nothing to do: every task already attached, and no tasks given.
  EXPECT_EQ(attach(*f.core, AttachmentKind::Sketch, "s1", {c, a}).value(), 0u);
  EXPECT_EQ(attach(*f.core, AttachmentKind::Sketch, "s1", {}).value(), 0u);
  EXPECT_EQ(f.steps(), steps);
  EXPECT_TRUE(f.notices.empty());

  // A single undo removes b and c together and leaves a, which came from an earlier step. It also
  // shows that the two empty calls recorded nothing, since one of those would have been undone
  // instead.
  ASSERT_TRUE(history::undo(*f.core));
  EXPECT_EQ(f.attached_ids(AttachmentKind::Sketch, "s1"), std::vector{a});
}

TEST(Attach, RefusalsLeaveNoLink) {
  Fixture f;
  std::string a = f.task("A"), gone = f.task("Gone");
  ASSERT_TRUE(tasks::delete_task(*f.core, gone));
  f.exec("UPDATE notes SET deleted_at = 9 WHERE id = 'n1'");
  // The valid task comes first, so the count of zero at the end proves that it was not linked
  // before the missing one was noticed.
  EXPECT_EQ(error_text(attach(*f.core, AttachmentKind::Run, "r1", {a, gone})), fmt::format("задачи {} нет", gone));
  // A deleted target and one that never existed give the same message, as neither resolves to a
  // title.
  EXPECT_EQ(error_text(attach(*f.core, AttachmentKind::Note, "n1", {a})), "прикреплять нечего: n1 нет");
  EXPECT_EQ(error_text(attach(*f.core, AttachmentKind::Run, "missing", {a})), "прикреплять нечего: missing нет");
  EXPECT_EQ(f.live_links(), 0);
}

TEST(Detach, ReattachBringsBackTheSameLinkInItsPlace) {
  Fixture f;
  std::string a = f.task("A");
  ASSERT_TRUE(attach(*f.core, AttachmentKind::Sketch, "s1", {a}));
  ASSERT_TRUE(attach(*f.core, AttachmentKind::Run, "r2", {a}));
  // Fixed times make the order certain, even if both links were made within the same millisecond.
  f.exec("UPDATE attachments SET created_at = 100 WHERE target_id = 's1';"
         "UPDATE attachments SET created_at = 200 WHERE target_id = 'r2'");
  // Kept as the reference for later comparisons, which cover every field, including id and
  // created_at.
  auto before = task_attachments(*f.core, a).value();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].title, "Схема");
  EXPECT_EQ(before[0].thumbnail, "data:image/png;base64,AA");
  EXPECT_EQ(before[1].title, "Поездка");
  EXPECT_EQ(before[1].task_id, a);

  ASSERT_TRUE(detach(*f.core, a, AttachmentKind::Sketch, "s1"));
  EXPECT_EQ(f.last_label(), "Открепить от задачи");
  EXPECT_EQ(task_attachments(*f.core, a)->size(), 1u);
  EXPECT_EQ(error_text(detach(*f.core, a, AttachmentKind::Sketch, "s1")), "такого вложения нет");

  EXPECT_EQ(attach(*f.core, AttachmentKind::Sketch, "s1", {a}).value(), 1u);
  // Equality here means the old id and created_at 100 are back, so the sketch again precedes the
  // run at 200. A fresh row would carry the current time and come last.
  EXPECT_EQ(task_attachments(*f.core, a).value(), before);

  // The target's task list keeps the order in which links were first made.
  std::string b = f.task("B");
  ASSERT_TRUE(attach(*f.core, AttachmentKind::Sketch, "s1", {b}));
  // Made last but dated first, so b must now lead the list.
  f.exec(fmt::format("UPDATE attachments SET created_at = 50 WHERE task_id = '{}'", b));
  EXPECT_EQ(f.attached_ids(AttachmentKind::Sketch, "s1"), (std::vector{b, a}));
  // Undo goes back one step at a time, so the two steps for B have to be taken off before the
  // re-attach is reached.
  ASSERT_TRUE(history::undo(*f.core));  // attaching B
  ASSERT_TRUE(history::undo(*f.core));  // creating B

  ASSERT_TRUE(history::undo(*f.core));  // the re-attach: detached again
  // Only the run is left, as it was between the detach and the re-attach.
  EXPECT_EQ(task_attachments(*f.core, a)->size(), 1u);
  ASSERT_TRUE(history::undo(*f.core));  // the detach
  EXPECT_EQ(task_attachments(*f.core, a).value(), before);
}

TEST(TaskAttachments, HidesDeadTargetsButKeepsTheirLinks) {
  Fixture f;
  std::string a = f.task("A"), b = f.task("B");
  ASSERT_TRUE(attach(*f.core, AttachmentKind::Note, "n1", {a, b}));
  // Only the note's row changes; both links stay live.
  f.exec("UPDATE notes SET deleted_at = 9 WHERE id = 'n1'");
  EXPECT_TRUE(task_attachments(*f.core, a)->empty());
  EXPECT_EQ(sorted(f.attached_ids(AttachmentKind::Note, "n1")), sorted({a, b}));
  // Detaching matches the link row alone, so it works although the target is deleted.
  EXPECT_TRUE(detach(*f.core, a, AttachmentKind::Note, "n1"));

  // Deleted tasks drop out of the target's list; links stay.
  ASSERT_TRUE(tasks::delete_task(*f.core, b));
  EXPECT_TRUE(f.attached_ids(AttachmentKind::Note, "n1").empty());
  // The remaining link is b's: a's was detached above, and deleting the task b did not touch its
  // link.
  EXPECT_EQ(f.live_links(), 1);
  // An unknown task id gives an empty list, not an error.
  EXPECT_TRUE(task_attachments(*f.core, "nope")->empty());

  // A kind from a newer version, past the table's CHECK.
  f.exec(fmt::format("PRAGMA ignore_check_constraints = 1;"
                     "INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) "
                     "VALUES ('x', '{}', 'picture', 'p', 1, 1);"
                     "PRAGMA ignore_check_constraints = 0;",
                     a));
  EXPECT_EQ(error_text(task_attachments(*f.core, a)), "неизвестный вид вложения: picture");
}

}  // namespace
}  // namespace vindrel_core::attachments
