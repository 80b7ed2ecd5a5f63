// The notes on a real database: the tag index that follows the texts, the feed, the
// writes with their undo steps, and the refusals that must leave everything as it was.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "notes/notes.hpp"
#include "storage/storage_testing.hpp"

namespace vindrel_core::notes {
namespace {

using events::ChangeKind;

// Public, so that the case tables' functions can reach the fixture.
class Notes : public ::testing::Test, public testing::CoreFixture {
 public:
  // A refused create is reported with EXPECT, since ASSERT cannot be used in a function that
  // returns a value, and gives an empty id; the calling test then runs on with that id.
  std::string make(std::string_view text) {
    auto note = create_note(*core, text);
    EXPECT_TRUE(note) << note.error().message();
    return note ? note->id : std::string();
  }
  // Every row of the three tables, deleted ones included, with the columns undo restores.
  std::string rows() {
    std::string out;
    auto locked = core->lock();
    // In SQL a NULL joined with || makes the whole result NULL, so the columns that may be NULL go
    // through coalesce. ORDER BY id makes two snapshots comparable as plain strings. The column
    // updated_at is not among those read, so comparing snapshots says nothing about it.
    for (std::string_view query : {
             "SELECT id || ' ' || text || ' pin=' || pinned || ' color=' || coalesce(color, '-') || ' task=' || "
             "coalesce(task_id, '-') || ' del=' || coalesce(deleted_at, '-') FROM notes ORDER BY id",
             "SELECT id || ' ' || name || ' del=' || coalesce(deleted_at, '-') FROM tags ORDER BY id",
             "SELECT id || ' ' || note_id || ' ' || tag_id || ' del=' || coalesce(deleted_at, '-') FROM note_tags "
             "ORDER BY id",
         }) {
      auto stmt = locked->prepare(query);
      EXPECT_TRUE(stmt);
      while (stmt && stmt->step().value_or(false)) out += stmt->column_text(0).value_or("?") + "\n";
      out += "--\n";
    }
    return out;
  }
  // The live tag names linked to the note, by name.
  std::string linked(std::string_view note_id) {
    // group_concat promises no order of its own, so the names are sorted in the inner query first.
    // It gives NULL when no link is left, which coalesce turns into an empty string.
    return text(fmt::format("SELECT coalesce(group_concat(name, ' '), '') FROM (SELECT t.name FROM note_tags nt "
                            "JOIN tags t ON t.id = nt.tag_id WHERE nt.note_id = '{}' AND nt.deleted_at IS NULL "
                            "ORDER BY t.name)",
                            note_id));
  }
  // Takes no notice of deleted_at, so the id of a link that was taken off can still be read and
  // compared with the id after a revival.
  std::string link_id(std::string_view note_id, std::string_view tag) {
    return text(fmt::format("SELECT nt.id FROM note_tags nt JOIN tags t ON t.id = nt.tag_id "
                            "WHERE nt.note_id = '{}' AND t.name = '{}'",
                            note_id, tag));
  }
  // Runs a call that must fail with exactly this message and compares the state on both sides of
  // it. It is a template because the calls return different Result types. ASSERT_FALSE leaves only
  // this helper, not the test that called it.
  template <class F>
  void expect_refused(F&& call, std::string_view message) {
    const std::string before = rows();
    const std::size_t steps_before = steps();
    const std::size_t notices_before = notices.size();
    // Tasks are counted apart since rows() covers just the three tables of notes, and note_to_task
    // could leave a task behind after a refusal.
    const std::int64_t tasks_before = number("SELECT count(*) FROM tasks");
    auto r = call();
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().message(), fmt::format("неверные данные: {}", message));
    EXPECT_EQ(rows(), before) << message;
    EXPECT_EQ(steps(), steps_before) << message;
    EXPECT_EQ(notices.size(), notices_before) << message;
    EXPECT_EQ(number("SELECT count(*) FROM tasks"), tasks_before) << message;
  }
};

// The returned note must already be complete: blanks trimmed, the tag folded to lower case, both
// times equal. It is then compared whole with what find_note reads back, so a field that differs
// from the database fails here.
TEST_F(Notes, CreateStoresTrimmedTextAndAnswersWithoutReading) {
  auto note = create_note(*core, "  Идея #Работа \n");
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->text, "Идея #Работа");
  EXPECT_EQ(note->tags, std::vector<std::string>{"работа"});
  EXPECT_FALSE(note->pinned);
  EXPECT_EQ(note->color, std::nullopt);
  EXPECT_EQ(note->task_id, std::nullopt);
  EXPECT_EQ(note->created_at, note->updated_at);
  EXPECT_EQ(text("SELECT text FROM notes"), "Идея #Работа");
  EXPECT_EQ(linked(note->id), "работа");
  EXPECT_EQ(last_label(), "Новая записка");
  // One notice with one kind, although a new note with a new tag writes to notes, tags and
  // note_tags: all three tables are registered under ChangeKind::Notes.
  EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::Notes}}));
  auto found = find_note(*core, note->id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, *note);
}

// Follows one note through three texts. From "#a #b" to "#b #c" the link to a is marked deleted, b
// keeps its row and c gets a new one; then "#A снова" folds to a, brings the first link back and
// takes b and c off.
TEST_F(Notes, LinksFollowTheTextAndKeepTheirIds) {
  const std::string id = make("#a #b");
  const std::string link_a = link_id(id, "a");
  const std::string link_b = link_id(id, "b");
  ASSERT_TRUE(update_note(*core, id, {.text = "#b #c"}));
  EXPECT_EQ(linked(id), "b c");
  EXPECT_EQ(link_id(id, "b"), link_b);
  EXPECT_NE(text(fmt::format("SELECT coalesce(deleted_at, 'live') FROM note_tags WHERE id = '{}'", link_a)), "live");
  ASSERT_TRUE(update_note(*core, id, {.text = "#A снова"}));
  EXPECT_EQ(linked(id), "a");
  EXPECT_EQ(link_id(id, "a"), link_a);  // revived, not a second row
  // One row each for a, b and c, live or not; a fourth would mean that the revival had inserted a
  // new link.
  EXPECT_EQ(number("SELECT count(*) FROM note_tags"), 3);

  // A tag row deleted by sync is revived under its id when a note takes the tag again.
  exec("UPDATE tags SET deleted_at = 5 WHERE name = 'c'");
  const std::string tag_c = text("SELECT id FROM tags WHERE name = 'c'");
  const std::string other = make("#C");
  EXPECT_EQ(text("SELECT id || ' ' || coalesce(deleted_at, 'live') FROM tags WHERE name = 'c'"), tag_c + " live");
  EXPECT_EQ(linked(other), "c");

  // A text without tags takes every live link off and reports exactly those.
  auto locked = core->lock();
  auto tx = db::Transaction::begin(locked.conn());
  ASSERT_TRUE(tx);
  // The links to b and c were already dead after the last edit, so they must not be reported
  // again; only the link to a changes in this call.
  auto dropped = save_note_tags(locked.conn(), id, "без тегов", 9);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, (std::vector<history::RowRef>{{link_a, "note_tags"}}));
}

TEST_F(Notes, UndoAndRedoOfNewTagsAndLinks) {
  // Each case starts from a fresh database with `setup`, then runs `change`; undo must
  // give back exactly the rows before it and redo exactly the rows after it.
  struct Case {
    const char* name;
    std::function<std::string(Notes&)> setup;  // the id the change works on
    std::function<Status(Notes&, const std::string&)> change;
    const char* label;
  };
  // In the first case the snapshot before the change is three empty tables, so undo must remove
  // the new rows altogether: a row merely marked deleted would still show in rows().
  const Case cases[] = {
      {"new note with new tags", [](Notes&) { return std::string(); },
       [](Notes& t, const std::string&) -> Status {
         VC_TRY(create_note(*t.core, "#Идеи и #планы"));
         return {};
       },
       "Новая записка"},
      {"new note with a known tag and a new one", [](Notes& t) { return t.make("#идеи"); },
       [](Notes& t, const std::string&) -> Status {
         // "#ИДЕИ" folds to the tag made in setup, so just "новое" gets a new tag row. Undo must
         // take that one away and leave the known tag in place.
         VC_TRY(create_note(*t.core, "#ИДЕИ #новое"));
         return {};
       },
       "Новая записка"},
      {"edit adds a new tag", [](Notes& t) { return t.make("#a"); },
       [](Notes& t, const std::string& id) { return update_note(*t.core, id, {.text = "#a #b"}); }, "Правка записки"},
      {"edit revives a dead link", [](Notes& t) {
         // Setup ends with a live link to a and a dead one to b. The change to "#b" swaps them, so
         // a single undo step has to cover a revival and a removal.
         std::string id = t.make("#a #b");
         EXPECT_TRUE(update_note(*t.core, id, {.text = "#a"}));
         return id;
       },
       [](Notes& t, const std::string& id) { return update_note(*t.core, id, {.text = "#b"}); }, "Правка записки"},
      {"delete takes the links too", [](Notes& t) { return t.make("#a #b"); },
       [](Notes& t, const std::string& id) { return delete_note(*t.core, id); }, "Удаление записки"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string id = c.setup(*this);
    const std::string before = rows();
    auto s = c.change(*this, id);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(last_label(), c.label);
    const std::string after = rows();
    // If the change wrote nothing, the comparisons after undo and redo would pass without proving
    // anything.
    ASSERT_NE(after, before);
    undo();
    EXPECT_EQ(rows(), before);
    ASSERT_TRUE(history::redo(*core));
    EXPECT_EQ(rows(), after);
  }
}

TEST_F(Notes, PatchChoosesItsLabel) {
  const std::string id = make("Записка");
  struct Case {
    // The colour in a patch is an optional within an optional: left out it keeps the colour, an
    // empty inner value clears it, a name sets it.
    NotePatch patch;
    const char* state;  // text pin color
    const char* label;
  };
  // The cases work on the same note one after another, so each state builds on the one before. A
  // text in the patch decides the label first, then a pin; otherwise it is the colour label, even
  // for the empty patch at the end.
  const Case cases[] = {
      {{.color = std::optional<std::string>("sky")}, "Записка 0 sky", "Цвет записки"},
      {{.pinned = false}, "Записка 0 sky", "Закрепить записку"},
      {{.pinned = true, .color = std::optional<std::string>()}, "Записка 1 -", "Закрепить записку"},
      {{.color = std::optional<std::string>()}, "Записка 1 -", "Цвет записки"},
      {{.text = " Новый текст ", .pinned = false, .color = std::optional<std::string>("rose")}, "Новый текст 0 rose",
       "Правка записки"},
      {{}, "Новый текст 0 rose", "Цвет записки"},
  };
  for (const auto& c : cases) {
    notices.clear();
    const std::size_t steps_before = steps();
    ASSERT_TRUE(update_note(*core, id, c.patch)) << c.label;
    EXPECT_EQ(text("SELECT text || ' ' || pinned || ' ' || coalesce(color, '-') FROM notes"), c.state);
    EXPECT_EQ(last_label(), c.label);
    // A patch that changes no value still counts: setting pinned to false on an unpinned note, and
    // the empty patch, each leave one step and one notice.
    EXPECT_EQ(steps(), steps_before + 1);
    EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::Notes}}));
  }
  // A patch without a text never touches the links.
  const std::string links = text("SELECT group_concat(updated_at) FROM note_tags");
  ASSERT_TRUE(update_note(*core, id, {.pinned = true}));
  EXPECT_EQ(text("SELECT group_concat(updated_at) FROM note_tags"), links);
}

TEST_F(Notes, BadInputChangesNothing) {
  const std::string id = make("#живая записка");
  const std::string gone = make("удалённая");
  ASSERT_TRUE(delete_note(*core, gone));
  exec("INSERT INTO tasks (id, title, sort_key, created_at, updated_at) VALUES ('t1', 'Задача', 'V', 1, 1)");
  const std::string long_text = std::string(10'001, 'x');

  expect_refused([&] { return create_note(*core, " \n\t "); }, "пустая записка");
  expect_refused([&] { return create_note(*core, long_text); }, "записка длиннее 10000 символов");
  expect_refused([&] { return update_note(*core, id, {.text = long_text}); }, "записка длиннее 10000 символов");
  expect_refused([&] { return update_note(*core, id, {.color = std::optional<std::string>("Sky")}); },
                 "нет такого цвета: Sky");
  // An empty name is an unknown colour, not a way to clear it; clearing takes an empty optional.
  expect_refused([&] { return update_note(*core, id, {.color = std::optional<std::string>("")}); },
                 "нет такого цвета: ");
  // With both fields wrong the text is the one reported, which fixes the order of the checks.
  expect_refused(
      [&] { return update_note(*core, id, {.text = "  ", .color = std::optional<std::string>("Sky")}); },
      "пустая записка");
  // Three ways for an id to be no note: a deleted one, the id of an existing task, and one that
  // never existed. They must all give the same message.
  for (const std::string& missing : {gone, std::string("t1"), std::string("нет-такой")}) {
    const std::string message = fmt::format("записки {} нет", missing);
    expect_refused([&] { return update_note(*core, missing, {.pinned = true}); }, message);
    expect_refused([&] { return delete_note(*core, missing); }, message);
    // A live id stands first in the list, so a delete that worked id by id would already have
    // removed it; the list must be refused as a whole.
    expect_refused([&] { return delete_notes(*core, {id, missing}); }, message);
    expect_refused([&] { return note_to_task(*core, missing, std::nullopt); }, message);
  }
  // The note exists and only the folder is wrong, so the refusal must come without a new task left
  // behind.
  expect_refused([&] { return note_to_task(*core, id, std::string("нет-папки")); }, "папки нет-папки нет");
  expect_refused([&] { return list_notes(*core, std::nullopt, std::string(" ## ")); }, "пустой тег");
  EXPECT_EQ(linked(id), "живая");
}

TEST_F(Notes, DeleteCountsIdsOnce) {
  const std::string a = make("#a первая");
  const std::string b = make("вторая");
  // An empty list succeeds without an undo step: the two steps counted below are those of the two
  // creates.
  ASSERT_TRUE(delete_notes(*core, {}));
  EXPECT_EQ(steps(), 2u);
  // The same id twice is one note, so the label is the singular one.
  ASSERT_TRUE(delete_notes(*core, {a, a}));
  EXPECT_EQ(last_label(), "Удаление записки");
  EXPECT_EQ(number("SELECT count(*) FROM note_tags WHERE deleted_at IS NULL"), 0);
  // Deleting a note takes its links with it, but the tag row stays live even when no note uses it.
  EXPECT_EQ(number("SELECT count(*) FROM tags WHERE deleted_at IS NULL"), 1);
  // Brings the first note back, so that the next call really deletes two and gets the plural
  // label.
  undo();
  ASSERT_TRUE(delete_notes(*core, {b, a}));
  EXPECT_EQ(last_label(), "Удаление записок");
  EXPECT_EQ(number("SELECT count(*) FROM notes WHERE deleted_at IS NULL"), 0);
}

TEST_F(Notes, FeedSearchAndOrder) {
  // Ids and times set by hand: n2 and n3 share a millisecond, n1 is old but pinned.
  exec("INSERT INTO notes (id, text, pinned, created_at, updated_at) VALUES "
       "('n1', 'Старая #Идеи', 1, 1, 1), ('n2', 'Идея про 100% скидку', 0, 5, 5), "
       "('n3', 'рабочее #идеи_2 a_b', 0, 5, 5), ('n4', 'Ничего такого', 0, 9, 9), "
       "('n5', 'удалена #идеи', 0, 10, 10), ('n6', 'Купить ёлку #Ёжик', 0, 3, 3)");
  exec("UPDATE notes SET deleted_at = 11 WHERE id = 'n5'");
  struct Case {
    const char* name;
    std::optional<std::string> query;
    std::optional<std::string> tag;
    const char* ids;
  };
  // The tag filter takes whole tags: "идеи" gives n1 but not n3, whose tag is идеи_2, while a
  // query matches any part of the text. n5 would be the newest and carries the tag, yet being
  // deleted it must turn up in no case.
  const Case cases[] = {
      {"everything: pinned, then newest, then greater id", {}, {}, "n1 n4 n3 n2 n6"},
      {"blank query is no query", "  \t", {}, "n1 n4 n3 n2 n6"},
      {"е finds ё", "елку", {}, "n6"},
      {"ё finds е", "ёжик", {}, "n6"},
      {"tag with #", {}, "#Идеи", "n1"},
      {"tag without #", {}, "идеи", "n1"},
      {"tag with blanks, two # and capitals", {}, "  ##ИДЕИ ", "n1"},
      {"the blank after # stays", {}, "# идеи", ""},
      {"query in any case", "ИДЕ", {}, "n1 n3 n2"},
      {"query with # through the text", "#иде", {}, "n1 n3"},
      {"query through a tag", "идеи_", {}, "n3"},
      {"% is a character, not a pattern", "%", {}, "n2"},
      {"_ is a character, not a pattern", "a_b", {}, "n3"},
      {"_ does not stand for any character", "a_", {}, "n3"},
      {"query and tag both", "стар", "идеи", "n1"},
      {"query and tag, one fails", "скидк", "идеи", ""},
  };
  for (const auto& c : cases) {
    auto notes = list_notes(*core, c.query, c.tag);
    ASSERT_TRUE(notes) << c.name << ": " << notes.error().message();
    std::string ids;
    for (const auto& n : *notes) ids += (ids.empty() ? "" : " ") + n.id;
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  // A blank tag is an error, unlike the blank query above, which simply does not filter.
  for (const char* blank : {"#", "   ", ""}) {
    auto r = list_notes(*core, std::nullopt, std::string(blank));
    ASSERT_FALSE(r) << blank;
    EXPECT_EQ(r.error().message(), "неверные данные: пустой тег");
  }
  auto deleted = find_note(*core, "n5");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(*deleted, std::nullopt);
}

TEST_F(Notes, TagCountsCountNotesNotOccurrences) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<TagCount> counts;
  };
  // In the first case b is counted 2 though it is written three times, because two notes hold it;
  // "#a #a" is one note, so 1. A body of 65 characters is over the limit and makes no tag at all.
  const Case cases[] = {
      {"greater count first", {"#b", "#b и #B", "#a #a"}, {{"b", 2}, {"a", 1}}},
      {"ties by name", {"#b", "#a"}, {{"a", 1}, {"b", 1}}},
      {"Latin before Cyrillic, digits first", {"#я #z #9x"}, {{"9x", 1}, {"z", 1}, {"я", 1}}},
      {"no tag of 65 characters", {"#" + std::string(65, 'x')}, {}},
  };
  for (const auto& c : cases) {
    reset();
    for (const auto& t : c.texts) make(t);
    // Added to every case: its own tag must not appear, and its #b must not raise the count of b.
    const std::string deleted = make("#удалённый #b");
    ASSERT_TRUE(delete_note(*core, deleted));
    auto counts = tag_counts(*core);
    ASSERT_TRUE(counts);
    EXPECT_EQ(*counts, c.counts) << c.name;
  }
}

TEST_F(Notes, NoteToTaskMakesTheTaskThenLinksTheNote) {
  exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f1', 'Дом', 'V', 1, 1)");
  // 70 letters, a space and 129 more make 200 characters. The title is cut to 120 and then back to
  // the space at byte 70, which lies past byte 60, so the 70 letters and an ellipsis remain.
  const std::string long_line = std::string(70, 'a') + " " + std::string(129, 'b');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> folder;
    const char* title;
    std::optional<std::string> description;
  };
  // The description is empty when a single line fits the title, even if a tag was left out of it.
  // A second line or a cut title puts the whole text into the description, line breaks unchanged.
  const Case cases[] = {
      {"one line, tag left out", "Купить   молоко #дом", {}, "Купить молоко", {}},
      {"only tags", "#идея #срочно", "f1", "#идея #срочно", {}},
      {"two lines", "Позвонить\r\nпро субботу", {}, "Позвонить", "Позвонить\r\nпро субботу"},
      {"cut title", long_line, {}, "", long_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = make(c.text);
    const std::size_t steps_before = steps();
    notices.clear();
    auto task = note_to_task(*core, id, c.folder);
    ASSERT_TRUE(task) << task.error().message();
    EXPECT_EQ(task->title, *c.title ? std::string(c.title) : task_title(c.text));
    EXPECT_EQ(task->description, c.description);
    EXPECT_EQ(task->folder_id, c.folder);
    EXPECT_EQ(text(fmt::format("SELECT title || ' ' || coalesce(folder_id, '-') FROM tasks WHERE id = '{}'", task->id)),
              task->title + " " + c.folder.value_or("-"));
    EXPECT_EQ(text(fmt::format("SELECT task_id FROM notes WHERE id = '{}'", id)), task->id);
    // The task and the link are two writes, hence two undo steps and two notices, first Tasks,
    // then Notes.
    EXPECT_EQ(steps(), steps_before + 2);
    EXPECT_EQ(last_label(), "Записка в задачу");
    EXPECT_EQ(notices, (std::vector<std::vector<ChangeKind>>{{ChangeKind::Tasks}, {ChangeKind::Notes}}));
    auto shown = find_note(*core, id);
    ASSERT_TRUE(shown && *shown);
    EXPECT_EQ((*shown)->task_title, task->title);
  }
}

TEST_F(Notes, SecondTaskReplacesTheLinkAndUndoGoesBackStepByStep) {
  const std::string id = make("Дело");
  auto first = note_to_task(*core, id, std::nullopt);
  auto second = note_to_task(*core, id, std::nullopt);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(text("SELECT task_id FROM notes"), second->id);
  EXPECT_EQ(number("SELECT count(*) FROM tasks WHERE deleted_at IS NULL"), 2);

  undo();  // "Записка в задачу": back to the first task, the second stays
  EXPECT_EQ(text("SELECT task_id FROM notes"), first->id);
  EXPECT_EQ(number("SELECT count(*) FROM tasks"), 2);
  undo();  // "Новая задача": the second task goes
  // The count includes deleted rows, so undoing a creation must remove the task's row, not mark
  // it.
  EXPECT_EQ(number("SELECT count(*) FROM tasks"), 1);

  // A deleted task keeps the note's link but shows no title.
  exec(fmt::format("UPDATE tasks SET deleted_at = 3 WHERE id = '{}'", first->id));
  auto shown = find_note(*core, id);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->task_id, first->id);
  EXPECT_EQ((*shown)->task_title, std::nullopt);
}

}  // namespace
}  // namespace vindrel_core::notes
