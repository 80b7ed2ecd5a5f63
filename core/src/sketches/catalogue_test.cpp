// The catalogue and the scenes: names, search and the four orders, the undo steps of
// create, rename, move, duplicate and delete, and saving and reading scenes.
#include "sketches/sketches.hpp"

#include <gtest/gtest.h>

#include "storage/storage_testing.hpp"

namespace vindrel_core::sketches {
namespace {

using events::ChangeKind;
using sort_key::Position;
using Notices = std::vector<std::vector<ChangeKind>>;

// Shared ground for the catalogue and scene tests. The storage, the undo helpers and the recorded
// notices come from CoreFixture; the helpers here turn results into plain strings and lists, so a
// failed call shows up as a readable mismatch.
class SketchCatalogue : public ::testing::Test, protected testing::CoreFixture {
 protected:
  // On failure this records a test failure and returns an empty id, so the test runs on instead of
  // reading a missing value.
  std::string make(std::string_view name) {
    auto s = create_sketch(*core, std::string(name));
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->id : std::string();
  }
  // Only names are returned, in list order, so one comparison checks both the filter and the
  // sorting.
  std::vector<std::string> names(SketchSort sort, bool descending = false,
                                 const std::optional<std::string>& query = std::nullopt) {
    auto list = find_sketches(*core, query, sort, descending);
    EXPECT_TRUE(list) << list.error().message();
    std::vector<std::string> out;
    if (list) {
      for (const auto& s : *list) out.push_back(s.name);
    }
    return out;
  }
  // Success becomes "<ok>", so a call that should have failed shows that text against the expected
  // message.
  std::string error_of(const Status& s) { return s ? "<ok>" : s.error().message(); }
  template <class T>
  std::string error_of(const Result<T>& r) {
    return r ? "<ok>" : r.error().message();
  }
};

TEST_F(SketchCatalogue, NamesAreTrimmedAndLimitedInCharacters) {
  struct Case {
    std::optional<std::string> name;
    std::string result;  // the stored name or the error
  };
  // Trimming covers Unicode spaces such as U+3000 and U+00A0, while the double space inside a name
  // stays. 200 letters ж take 400 bytes in UTF-8 and still pass, which proves that the limit
  // counts characters.
  const Case cases[] = {
      {std::nullopt, "Без названия"},
      {"  Схема  ", "Схема"},
      {"\u3000Схема\u00A0", "Схема"},
      {"Две  части", "Две  части"},
      {std::string(400, 'x').substr(0, 200), std::string(200, 'x')},
      {[] { std::string s; for (int i = 0; i < 200; ++i) s += "ж"; return s; }(),
       [] { std::string s; for (int i = 0; i < 200; ++i) s += "ж"; return s; }()},
      {[] { std::string s; for (int i = 0; i < 201; ++i) s += "ж"; return s; }(),
       "неверные данные: название длиннее 200 символов"},
      {"   ", "неверные данные: пустое название"},
      {"", "неверные данные: пустое название"},
  };
  for (const auto& c : cases) {
    auto s = create_sketch(*core, c.name);
    EXPECT_EQ(s ? s->name : s.error().message(), c.result) << c.name.value_or("<none>");
  }
  // Six of the nine cases are valid. The three refused ones must leave no row behind, and each
  // stored sketch must have its scene row, still without a thumbnail.
  EXPECT_EQ(number("SELECT count(*) FROM sketches"), 6);
  EXPECT_EQ(number("SELECT count(*) FROM sketch_scenes WHERE thumbnail IS NULL"), 6);
}

TEST_F(SketchCatalogue, CreateIsOneStepOverBothRowsAndGoesOnTop) {
  const std::string first = make("Первый");
  // Drops the notice of the first creation, so the comparison below sees the second one alone.
  notices.clear();
  auto second = create_sketch(*core, std::string("Второй"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->tasks, 0u);
  EXPECT_EQ(second->thumbnail, std::nullopt);
  EXPECT_EQ(second->created_at, second->updated_at);
  // One inner list means one notice for the whole step, although two tables were written.
  EXPECT_EQ(notices, (Notices{{ChangeKind::Sketches, ChangeKind::SketchScenes}}));
  EXPECT_EQ(names(SketchSort::Manual), (std::vector<std::string>{"Второй", "Первый"}));
  EXPECT_EQ(*read_scene(*core, second->id), EMPTY_SCENE);
  // The value returned by create_sketch must equal the one read back, times and task count
  // included.
  EXPECT_EQ(find_sketch(*core, second->id)->value(), *second);

  // Kept to show that redo restores the stored key instead of working out a new one.
  const std::string key = text("SELECT sort_key FROM sketches WHERE id = '" + second->id + "'");
  undo();
  // No deleted_at filter here: undoing a creation removes the rows outright and leaves no
  // soft-deleted ones.
  EXPECT_EQ(number("SELECT count(*) FROM sketches WHERE id = '" + second->id + "'"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM sketch_scenes WHERE id = '" + second->id + "'"), 0);
  ASSERT_TRUE(history::redo(*core));
  // The join finds a row only if redo brought back both the sketch and its scene.
  EXPECT_EQ(text("SELECT sort_key FROM sketch_scenes JOIN sketches USING (id) WHERE id = '" + second->id + "'"), key);
}

TEST_F(SketchCatalogue, SearchIgnoresCaseAndSurroundingSpace) {
  for (const char* name : {"кот", "Котёл", "Мой КОТ", "Кит"}) make(name);
  // "Кит" has no "кот" in it and is left out. The match may start anywhere in the name, as "Мой
  // КОТ" shows.
  EXPECT_EQ(names(SketchSort::Name, false, "  КоТ "), (std::vector<std::string>{"кот", "Котёл", "Мой КОТ"}));
  for (const char* empty : {"", " \t "}) EXPECT_EQ(names(SketchSort::Name, false, std::string(empty)).size(), 4u);
  EXPECT_EQ(names(SketchSort::Name).size(), 4u);
  // The search treats ё as е, unlike the name order, where the two letters stay apart.
  EXPECT_EQ(names(SketchSort::Name, false, "котел"), std::vector<std::string>{"Котёл"});
}

TEST_F(SketchCatalogue, NameOrderIsCodePointOrderOfLowerCaseTiesByIdReversedWhole) {
  for (const char* name : {"Яблоко", "Ёлка", "Арбуз", "Zebra", "apple", "2024"}) make(name);
  // Digits come before Latin, and Latin before Cyrillic. "Ёлка" ends up last because ё is U+0451,
  // after я at U+044F. "Zebra" follows "apple" only because both are lower-cased first.
  EXPECT_EQ(names(SketchSort::Name), (std::vector<std::string>{"2024", "apple", "Zebra", "Арбуз", "Яблоко", "Ёлка"}));

  reset();
  // Both names fold to the same text, so only the ids decide their order.
  const std::string x = make("абв"), y = make("АБВ");
  // The ids are generated at run time, so the expected order has to be worked out from them.
  const std::string smaller = std::min(x, y) == x ? "абв" : "АБВ";
  const std::string larger = smaller == "абв" ? "АБВ" : "абв";
  EXPECT_EQ(names(SketchSort::Name), (std::vector<std::string>{smaller, larger}));
  // The tie flips as well: descending is the whole list reversed, not a second sort with the ids
  // still ascending.
  EXPECT_EQ(names(SketchSort::Name, true), (std::vector<std::string>{larger, smaller}));
}

TEST_F(SketchCatalogue, UpdatedIsTheLaterOfNameAndSceneAndMovesLeaveIt) {
  const std::string a = make("a"), b = make("b"), c = make("c");
  // Times are written straight into the tables so that the outcome does not hang on the clock. a
  // has 5 on the sketch and 9 on the scene, b has 7 and 3, and c has 8 with no scene row at all.
  exec("UPDATE sketches SET updated_at = 5, created_at = 1 WHERE id = '" + a + "'");
  exec("UPDATE sketch_scenes SET updated_at = 9 WHERE id = '" + a + "'");
  exec("UPDATE sketches SET updated_at = 7, created_at = 2 WHERE id = '" + b + "'");
  exec("UPDATE sketch_scenes SET updated_at = 3 WHERE id = '" + b + "'");
  exec("UPDATE sketches SET updated_at = 8, created_at = 3 WHERE id = '" + c + "'");
  exec("DELETE FROM sketch_scenes WHERE id = '" + c + "'");
  EXPECT_EQ(find_sketch(*core, a)->value().updated_at, 9);
  EXPECT_EQ(find_sketch(*core, b)->value().updated_at, 7);
  // The effective times are b 7, c 8 and a 9. Sorting by the sketch's own column would give a, b,
  // c instead.
  EXPECT_EQ(names(SketchSort::Updated), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(names(SketchSort::Updated, true), (std::vector<std::string>{"a", "c", "b"}));

  // New sketches go on top, so the manual order starts as c, b, a. Moving a to the end leaves it
  // as it is; putting b before c then gives b, c, a.
  ASSERT_TRUE(move_sketch(*core, a, Position::last()));
  ASSERT_TRUE(move_sketch(*core, b, Position::before(c)));
  EXPECT_EQ(last_label(), "Перенос эскиза");
  EXPECT_EQ(names(SketchSort::Manual), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(names(SketchSort::Updated), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(names(SketchSort::Created), (std::vector<std::string>{"a", "b", "c"}));
  // Read from the column itself, since the listing would show the scene's 9 and hide a change made
  // by the move.
  EXPECT_EQ(number("SELECT updated_at FROM sketches WHERE id = '" + a + "'"), 5);
}

TEST_F(SketchCatalogue, TasksCountOnlyLiveTasksThroughLiveAttachments) {
  const std::string s = make("Схема");
  exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f', 'Дом', 'V', 1, 1)");
  // t1 stays whole, t2 loses its task and t3 its attachment, so of three links just one may count.
  for (const char* t : {"t1", "t2", "t3"}) {
    exec(std::string("INSERT INTO tasks (id, title, sort_key, folder_id, created_at, updated_at) VALUES ('") + t +
         "', 'x', 'V', 'f', 1, 1)");
    exec(std::string("INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) VALUES "
                     "('a") + t + "', '" + t + "', 'sketch', '" + s + "', 1, 1)");
  }
  exec("UPDATE tasks SET deleted_at = 1 WHERE id = 't2'");
  exec("UPDATE attachments SET deleted_at = 1 WHERE task_id = 't3'");
  EXPECT_EQ(find_sketch(*core, s)->value().tasks, 1u);
  // The listing and the single lookup must agree on the count.
  EXPECT_EQ(find_sketches(*core, std::nullopt, SketchSort::Name, false)->at(0).tasks, 1u);
}

TEST_F(SketchCatalogue, RenameAndMoveRefuseMissingSketchesAndBadNeighbours) {
  const std::string a = make("Один");
  ASSERT_TRUE(rename_sketch(*core, a, " Один "));  // the same name still makes a step
  EXPECT_EQ(last_label(), "Переименование эскиза");
  // The moved sketch is not among its own siblings, so it cannot serve as its own neighbour.
  EXPECT_EQ(error_of(move_sketch(*core, a, Position::after(a))), "неверные данные: соседа " + a + " нет в списке");
  // With a as the only sketch the sibling list is empty, and a move to the first place still
  // works.
  EXPECT_TRUE(move_sketch(*core, a, Position::first()));
  const std::string b = make("Два");
  ASSERT_TRUE(delete_sketches(*core, {b}));
  // Taken after the deletion, so that the three refusals below are the only calls that could add a
  // step.
  const std::size_t steps_before = steps();
  EXPECT_EQ(error_of(rename_sketch(*core, b, "x")), "неверные данные: эскиза " + b + " нет");
  EXPECT_EQ(error_of(move_sketch(*core, b, Position::first())), "неверные данные: эскиза " + b + " нет");
  EXPECT_EQ(error_of(rename_sketch(*core, a, " ")), "неверные данные: пустое название");
  EXPECT_EQ(steps(), steps_before);
  // A deleted sketch and an id that never existed look the same to a lookup: a success with no
  // value.
  EXPECT_EQ(find_sketch(*core, b)->has_value(), false);
  EXPECT_EQ(find_sketch(*core, "nope")->has_value(), false);
}

TEST_F(SketchCatalogue, CopyNamesStayWithinTheLimit) {
  // The string constructor can only repeat a single char, and ж takes two bytes, hence the loop.
  auto repeat = [](std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    const char* what;
    std::string source, copy;
  };
  // The suffix has 8 characters, so 192 + 8 = 200 just fits and 193 + 8 = 201 is cut. In the last
  // case the first 192 characters are 191 letters and a space; the space is trimmed, and the name
  // ends at 199.
  const Case cases[] = {
      {"short", "Схема", "Схема (копия)"},
      {"a copy of a copy", "Схема (копия)", "Схема (копия) (копия)"},
      {"192 characters fit whole", repeat("ж", 192), repeat("ж", 192) + " (копия)"},
      {"193 characters are cut to 192", repeat("ж", 193), repeat("ж", 192) + " (копия)"},
      {"a space at the cut goes", repeat("ж", 191) + " жжж", repeat("ж", 191) + " (копия)"},
  };
  for (const auto& c : cases) {
    const std::string id = make(c.source);
    auto copy = duplicate_sketch(*core, id);
    ASSERT_TRUE(copy) << c.what << ": " << copy.error().message();
    EXPECT_EQ(copy->name, c.copy) << c.what;
  }
}

TEST_F(SketchCatalogue, DuplicateCopiesSceneThumbnailAndLivePicturesRightAfterTheSource) {
  const std::string a = make("А"), b = make("Б");  // manual order: Б, А
  const std::string thumb = "data:image/png;base64,iVBORw==";
  ASSERT_TRUE(save_scene(*core, b, R"({"elements":[1]})", thumb));
  // r2 is already deleted, so only the file_id "live" may turn up in the copy.
  exec("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at, deleted_at) VALUES "
       "('r1', '" + b + "', 'live', 'h', 'sketch-files/h.png', 'image/png', 1, 1, NULL), "
       "('r2', '" + b + "', 'dead', 'h', 'sketch-files/h.png', 'image/png', 1, 1, 5)");
  exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f', 'Дом', 'V', 1, 1)");
  exec("INSERT INTO tasks (id, title, sort_key, folder_id, created_at, updated_at) VALUES ('t', 'x', 'V', 'f', 1, 1)");
  // Hangs a task on the source, so that the zero task count of the copy below proves that
  // attachments are not taken over.
  exec("INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) VALUES "
       "('at', 't', 'sketch', '" + b + "', 1, 1)");
  notices.clear();
  auto copy = duplicate_sketch(*core, b);
  ASSERT_TRUE(copy) << copy.error().message();
  EXPECT_EQ(copy->tasks, 0u);
  EXPECT_EQ(copy->thumbnail, thumb);
  EXPECT_EQ(last_label(), "Копия эскиза");
  // The copied file row brings no kind of its own into the notice.
  EXPECT_EQ(notices, (Notices{{ChangeKind::Sketches, ChangeKind::SketchScenes}}));
  EXPECT_EQ(names(SketchSort::Manual), (std::vector<std::string>{"Б", "Б (копия)", "А"}));
  // The join compares the stored bytes, so it finds a row only if the copy holds exactly the same
  // compressed scene.
  EXPECT_EQ(number("SELECT count(*) FROM sketch_scenes AS c JOIN sketch_scenes AS s ON s.scene = c.scene "
                   "WHERE c.id = '" + copy->id + "' AND s.id = '" + b + "'"),
            1);
  EXPECT_EQ(text("SELECT group_concat(file_id) FROM sketch_files WHERE sketch_id = '" + copy->id + "'"), "live");

  // The last sketch's copy becomes last; one without scene row gets a fresh empty scene.
  exec("DELETE FROM sketch_scenes WHERE id = '" + a + "'");
  auto last = duplicate_sketch(*core, a);
  ASSERT_TRUE(last);
  EXPECT_EQ(names(SketchSort::Manual).back(), "А (копия)");
  EXPECT_EQ(*read_scene(*core, last->id), EMPTY_SCENE);

  // Takes back the latest step only, which is the copy of А; the earlier copy of Б is not part of
  // it.
  undo();
  EXPECT_EQ(number("SELECT count(*) FROM sketches WHERE id = '" + last->id + "'"), 0);
  EXPECT_EQ(error_of(duplicate_sketch(*core, "nope")), "неверные данные: эскиза nope нет");
}

TEST_F(SketchCatalogue, DeleteTakesEverythingHangingOnTheSketchInOneStep) {
  const std::string a = make("А"), b = make("Б");
  exec("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) VALUES "
       "('r1', '" + a + "', 'f', 'h', 'sketch-files/h.png', 'image/png', 1, 1)");
  exec("INSERT INTO folders (id, name, sort_key, created_at, updated_at) VALUES ('f', 'Дом', 'V', 1, 1)");
  for (const char* t : {"t1", "t2"}) {
    exec(std::string("INSERT INTO tasks (id, title, sort_key, folder_id, created_at, updated_at) VALUES ('") + t +
         "', 'x', 'V', 'f', 1, 1)");
    exec(std::string("INSERT INTO attachments (id, task_id, target_type, target_id, created_at, updated_at) VALUES "
                     "('a") + t + "', '" + t + "', 'sketch', '" + a + "', 1, 1)");
  }

  // The rows above were inserted directly, so the count and the emptied notices belong to the
  // deletions alone.
  const std::size_t steps_before = steps();
  notices.clear();
  EXPECT_TRUE(delete_sketches(*core, {}));
  EXPECT_EQ(steps(), steps_before);
  EXPECT_TRUE(notices.empty());

  // The valid id comes first on purpose: had a been deleted before x was checked, the count of
  // live sketches below would be 1.
  EXPECT_EQ(error_of(delete_sketches(*core, {a, "x"})), "неверные данные: эскиза x нет");
  EXPECT_EQ(number("SELECT count(*) FROM sketches WHERE deleted_at IS NULL"), 2);
  EXPECT_TRUE(notices.empty());

  ASSERT_TRUE(delete_sketches(*core, {a}));
  EXPECT_EQ(last_label(), "Удаление эскиза");
  // The attachments show up because two tasks lose their link; the deleted file row again adds no
  // kind.
  EXPECT_EQ(notices, (Notices{{ChangeKind::Sketches, ChangeKind::SketchScenes, ChangeKind::Attachments}}));
  // What stays live is b's two rows; a's rows of every table are deleted and dirty.
  struct Left {
    const char* table;
    std::int64_t live, deleted;
  };
  // The numbers are live and deleted rows after deleting a: b keeps its sketch and scene, while
  // the only file row and both attachments belonged to a. The dirty test is part of the count, so
  // a row deleted without the flag would be missed.
  for (const Left& t : {Left{"sketches", 1, 1}, Left{"sketch_scenes", 1, 1}, Left{"sketch_files", 0, 1},
                        Left{"attachments", 0, 2}}) {
    EXPECT_EQ(number(std::string("SELECT count(*) FROM ") + t.table + " WHERE deleted_at IS NULL"), t.live) << t.table;
    EXPECT_EQ(number(std::string("SELECT count(*) FROM ") + t.table + " WHERE deleted_at IS NOT NULL AND dirty = 1"),
              t.deleted)
        << t.table;
  }
  // One undo must bring back the rows of all four tables, down to the two tasks counted for a.
  undo();
  EXPECT_EQ(number("SELECT count(*) FROM attachments WHERE deleted_at IS NULL"), 2);
  EXPECT_EQ(number("SELECT count(*) FROM sketch_files WHERE deleted_at IS NULL"), 1);
  EXPECT_EQ(find_sketch(*core, a)->value().tasks, 2u);

  notices.clear();
  // Both entries pass the existence check because no row is written until the whole list has been
  // checked.
  ASSERT_TRUE(delete_sketches(*core, {b, b}));  // a repeated id is no error
  EXPECT_EQ(last_label(), "Удаление эскизов");
  // b has no attachments, so that kind is missing from this notice.
  EXPECT_EQ(notices, (Notices{{ChangeKind::Sketches, ChangeKind::SketchScenes}}));
  ASSERT_TRUE(delete_sketches(*core, {a}));
  EXPECT_EQ(names(SketchSort::Name), std::vector<std::string>{});
}

// A separate suite name with the same helpers. The tests of the base fixture do not run again
// here, because TEST_F ties each test to the class it names.
class SketchScenes : public SketchCatalogue {};

TEST_F(SketchScenes, SavedTextComesBackAsSentWithoutAnUndoStep) {
  const std::string a = make("А");
  const std::size_t steps_before = steps();
  notices.clear();
  // The odd spacing, the key order and the final newline would be lost if the scene were parsed
  // and written out anew, so an equal text shows that it is stored as sent.
  const std::string scene = "  {\"b\": 1,   \"a\": [ ] }\n";
  // The upper-case PNG in the media type is accepted and comes back unchanged.
  ASSERT_TRUE(save_scene(*core, a, scene, std::string("data:image/PNG;base64,iVBORw==")));
  EXPECT_EQ(*read_scene(*core, a), scene);
  EXPECT_EQ(text("SELECT thumbnail FROM sketch_scenes"), "data:image/PNG;base64,iVBORw==");
  // Saving a scene tells listeners through a notice but adds nothing to the undo history.
  EXPECT_EQ(steps(), steps_before);
  EXPECT_EQ(notices, (Notices{{ChangeKind::SketchScenes}}));
  // A save without a thumbnail clears the old one instead of keeping it.
  ASSERT_TRUE(save_scene(*core, a, "{}", std::nullopt));
  EXPECT_EQ(text("SELECT coalesce(thumbnail, '<null>') FROM sketch_scenes"), "<null>");

  // A live sketch whose scene row went reads as empty; a save brings a deleted row back.
  exec("UPDATE sketch_scenes SET deleted_at = 3");
  ASSERT_TRUE(save_scene(*core, a, "{}", std::nullopt));
  EXPECT_EQ(number("SELECT count(*) FROM sketch_scenes WHERE deleted_at IS NULL"), 1);
  exec("DELETE FROM sketch_scenes");
  EXPECT_EQ(*read_scene(*core, a), EMPTY_SCENE);
  // These two bytes are no valid deflate stream. A damaged scene must give an error and not pass
  // for an empty one, unlike a missing row.
  exec("INSERT INTO sketch_scenes (id, scene, created_at, updated_at) VALUES ('" + a + "', x'00ff', 1, 1)");
  EXPECT_EQ(error_of(read_scene(*core, a)), "неверные данные: сцена не читается: corrupt deflate stream");
}

TEST_F(SketchScenes, EveryTestRunsBeforeTheExistenceTestAndNothingIsWritten) {
  const std::string a = make("А");
  // The scene that has to survive every refused save below.
  ASSERT_TRUE(save_scene(*core, a, R"({"kept":true})", std::nullopt));
  const std::string png = "data:image/png;base64,iVBORw==";
  std::string big_thumb = "data:image/png;base64," + std::string(THUMBNAIL_LIMIT, 'A');
  // The prefix plus THUMBNAIL_LIMIT letters is already too long, so this resize shortens the text
  // to exactly one byte over the limit.
  big_thumb.resize(THUMBNAIL_LIMIT + 1, 'A');
  // One byte shorter, so it passes the size test and fails later, at decoding; this shows that the
  // limit itself is still allowed.
  std::string exact_thumb = big_thumb.substr(0, THUMBNAIL_LIMIT);
  struct Case {
    const char* what;
    std::string id, scene;
    std::optional<std::string> thumbnail;
    std::string message;  // a prefix of it
  };
  // Where a case has two faults, the message shows which test runs first: the size before the
  // parsing, and the scene's shape before the existence of the sketch. Only the last case, valid
  // in all but its id, gets as far as the missing sketch.
  const Case cases[] = {
      {"an array", a, "[]", std::nullopt, "неверные данные: сцена должна быть объектом JSON"},
      {"a number", a, "42", std::nullopt, "неверные данные: сцена должна быть объектом JSON"},
      {"text after the object", a, "{} x", std::nullopt, "неверные данные: сцена не разбирается: "},
      {"not JSON", a, "{'a':1}", std::nullopt, "неверные данные: сцена не разбирается: "},
      {"over the limit, not JSON", a, std::string(SCENE_LIMIT + 1, ' '), std::nullopt,
       "неверные данные: сцена слишком большая"},
      {"a thumbnail over the limit", a, "{}", big_thumb, "неверные данные: миниатюра слишком большая"},
      {"a thumbnail at the limit is decoded", a, "{}", exact_thumb, "неверные данные: картинка не декодируется"},
      {"a JPEG thumbnail", a, "{}", "data:image/jpeg;base64,/9j/", "неверные данные: миниатюра должна быть PNG или WebP"},
      {"an empty thumbnail", a, "{}", "", "неверные данные: картинка должна прийти строкой data:"},
      {"a bad scene for no sketch", "nope", "[]", std::nullopt, "неверные данные: сцена должна быть объектом JSON"},
      {"no sketch", "nope", "{}", png, "неверные данные: эскиза nope нет"},
  };
  for (const auto& c : cases) {
    const std::string got = error_of(save_scene(*core, c.id, c.scene, c.thumbnail));
    // Only the start is compared, because parser messages go on with details of their own.
    EXPECT_TRUE(got.starts_with(c.message)) << c.what << ": " << got;
  }
  EXPECT_EQ(*read_scene(*core, a), R"({"kept":true})");
  // The parser says where the fault is.
  EXPECT_NE(error_of(save_scene(*core, a, "{\n\"a\":}", std::nullopt)).find("line 2"), std::string::npos);
  // Braces at both ends with spaces between them make a valid empty object of exactly SCENE_LIMIT
  // bytes, the largest text that may be saved.
  std::string exact(SCENE_LIMIT, ' ');
  exact[0] = '{';
  exact[SCENE_LIMIT - 1] = '}';
  EXPECT_TRUE(save_scene(*core, a, exact, std::nullopt));
}

}  // namespace
}  // namespace vindrel_core::sketches
