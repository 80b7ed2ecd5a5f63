// The start-up cleanup against a real folder: which rows are retired and which files
// go, by what the saved scenes name and by age.
#include "sketches/sketches.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "storage/crypto.hpp"
#include "storage/storage_testing.hpp"
#include "text/base64.hpp"

namespace vindrel_core::sketches {
namespace {

namespace fs = std::filesystem;

// Ages are subtracted from db::now_ms(), so a minute is counted in milliseconds here.
constexpr std::int64_t kMinute = 60'000;

// The expected store name is the lowercase hex SHA-256 of the decoded bytes, so equal content put
// into two sketches shares one file. put() relies on the match: age() throws when no file has this
// name.
std::string store_name(std::string_view content) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()), content.size());
  return crypto::hex_lower(digest) + ".png";
}

// Elements are joined as raw JSON, so a test can also slip in something that is not an object. An
// empty list still gives a readable scene that names nothing, which lets its rows be retired; a
// bare "{}" has no elements array and decides nothing.
std::string scene_with(std::initializer_list<std::string_view> elements) {
  std::string out = R"({"type":"excalidraw","elements":[)";
  bool first = true;
  for (auto e : elements) {
    if (!first) out += ",";
    first = false;
    out += e;
  }
  return out + "]}";
}

class SketchCleanup : public ::testing::Test, protected testing::CoreFixture {
 protected:
  // A core with a real folder is needed, since collect_files returns at once when
  // sketch_files_dir() is empty.
  SketchCleanup() : CoreFixture(Where::Folder) {}

  std::string sketch(const std::string& scene) {
    auto s = create_sketch(*core, std::string("Эскиз"));
    // EXPECT rather than ASSERT: a fatal assertion can only be used in a function returning void.
    EXPECT_TRUE(s);
    EXPECT_TRUE(save_scene(*core, s->id, scene, std::nullopt));
    return s->id;
  }
  // A picture put `minutes` ago, its row and its file aged alike.
  void put(const std::string& sketch_id, const std::string& file_id, std::string_view content, int minutes) {
    const std::string url = "data:image/png;base64," +
                            text::base64_encode(std::vector<std::uint8_t>(content.begin(), content.end()));
    ASSERT_TRUE(put_file(*core, sketch_id, file_id, url));
    // The row is judged by updated_at and the file by its modification time, so both have to be
    // moved back for a picture to count as old.
    exec(fmt::format("UPDATE sketch_files SET updated_at = {} WHERE sketch_id = '{}' AND file_id = '{}'",
                     db::now_ms() - minutes * kMinute, sketch_id, file_id));
    age(folder() / store_name(content), minutes);
  }
  void age(const fs::path& file, int minutes) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
  }
  fs::path folder() const { return core->sketch_files_dir(); }
  // False for a retired row and equally for one that was never there.
  bool live(const std::string& sketch_id, const std::string& file_id) {
    return number(fmt::format("SELECT count(*) FROM sketch_files WHERE sketch_id = '{}' AND file_id = '{}' AND "
                              "deleted_at IS NULL",
                              sketch_id, file_id)) == 1;
  }
  bool on_disk(std::string_view content) { return fs::exists(folder() / store_name(content)); }
};

// An old row stays only if an image element of its own sketch's scene names it. The "odd" element
// still counts because isDeleted is the string "yes", not a boolean true, and "junk" is skipped as
// a non-object.
TEST_F(SketchCleanup, RetiresWhatNoSceneNamesOnceItIsOldEnough) {
  const std::string a = sketch(scene_with({R"({"type":"image","fileId":"kept"})",
                                           R"({"type":"image","fileId":"undeleted","isDeleted":false})",
                                           R"({"type":"image","fileId":"deleted","isDeleted":true})",
                                           R"({"type":"image","fileId":"odd","isDeleted":"yes"})",
                                           R"({"type":"text","fileId":"not-an-image"})", R"("junk")"}));
  put(a, "kept", "k", 11);
  put(a, "undeleted", "u", 11);
  put(a, "deleted", "d", 11);
  put(a, "odd", "o", 11);
  put(a, "not-an-image", "t", 11);
  put(a, "dropped", "old", 11);
  // No scene names this one; at 5 minutes the grace period alone spares its row, and the kept row
  // in turn protects the file.
  put(a, "fresh", "new", 5);
  // Another sketch still names the picture this one dropped.
  const std::string b = sketch(scene_with({R"({"type":"image","fileId":"shared"})"}));
  const std::string c = sketch(scene_with({}));
  put(b, "shared", "shared", 11);
  // Same content as in b, so one file with two rows: c's row is retired, while b's keeps the name
  // in the kept set and the file stays.
  put(c, "shared", "shared", 11);
  // Taken after the set-up, so that a difference can only come from collect_files.
  const std::size_t steps_before = steps();
  notices.clear();

  collect_files(*core);

  struct Case {
    const std::string& sketch;
    const char* file_id;
    bool live;
  };
  const Case rows[] = {
      {a, "kept", true},       {a, "undeleted", true}, {a, "deleted", false}, {a, "odd", true},
      {a, "not-an-image", false}, {a, "dropped", false}, {a, "fresh", true},  {b, "shared", true},
      {c, "shared", false},
  };
  for (const auto& r : rows) EXPECT_EQ(live(r.sketch, r.file_id), r.live) << r.file_id;
  struct File {
    const char* content;
    bool kept;
  };
  const File files[] = {{"k", true},    {"u", true},    {"d", false},   {"o", true},
                        {"t", false},   {"old", false}, {"new", true},  {"shared", true}};
  for (const auto& f : files) EXPECT_EQ(on_disk(f.content), f.kept) << f.content;
  // Retiring writes one timestamp to both columns and marks the row dirty. The four are "deleted",
  // "not-an-image", "dropped" and c's "shared".
  EXPECT_EQ(number("SELECT count(*) FROM sketch_files WHERE deleted_at IS NOT NULL AND dirty = 1 "
                   "AND updated_at = deleted_at"),
            4);
  EXPECT_EQ(steps(), steps_before);
  EXPECT_TRUE(notices.empty());
}

// At 30 minutes nothing is spared by age; the rows stay because scene_file_ids gives no answer for
// their scenes, and the files stay because those rows still name them.
TEST_F(SketchCleanup, UnreadableScenesKeepEveryRowAndFile) {
  const std::string missing = sketch("{}");
  const std::string damaged = sketch("{}");
  const std::string no_elements = sketch(R"({"elements":{}})");
  put(missing, "f", "1", 30);
  put(damaged, "f", "2", 30);
  put(no_elements, "f", "3", 30);
  // With the scene row gone the LEFT JOIN yields NULL, which counts as undecided, not as an error.
  exec("DELETE FROM sketch_scenes WHERE id = '" + missing + "'");
  // Still a BLOB, so it passes the column type check and fails only when inflated.
  exec("UPDATE sketch_scenes SET scene = x'0102' WHERE id = '" + damaged + "'");
  collect_files(*core);
  for (const auto& id : {missing, damaged, no_elements}) EXPECT_TRUE(live(id, "f")) << id;
  for (const char* content : {"1", "2", "3"}) EXPECT_TRUE(on_disk(content)) << content;
}

TEST_F(SketchCleanup, FilesAreJudgedByNameAndAge) {
  const std::string a = sketch(scene_with({}));
  put(a, "f", "named", 1);  // a fresh row keeps its file however old the file is
  age(folder() / store_name("named"), 60);
  // Pictures of deleted sketches are named by no kept row.
  const std::string gone = sketch(scene_with({R"({"type":"image","fileId":"f"})"}));
  put(gone, "f", "of-deleted", 60);
  ASSERT_TRUE(delete_sketches(*core, {gone}));

  struct Entry {
    std::string name;
    int minutes;
    bool stays;
  };
  const std::string hash(64, 'c');
  // No row names any of these, so name and age decide. ".part" is exactly the five characters the
  // leftover test asks for, "part" lacks the dot, and the uppercase hash is not a valid store
  // name, so it is left alone like any foreign file.
  const Entry entries[] = {
      {hash + ".png", 11, false},
      {std::string(64, 'd') + ".webp", 9, true},
      {hash + ".png.0190a1b2-0000-7000-8000-000000000000.part", 11, false},
      {hash + ".png.0190a1b2-0000-7000-8000-000000000001.part", 5, true},
      {".part", 11, false},
      {"part", 60, true},
      {"заметка.txt", 60, true},
      {std::string(64, 'C') + ".png", 60, true},
  };
  for (const auto& e : entries) {
    std::ofstream(folder() / e.name) << "x";
    // Aged after the stream has closed, since writing sets the modification time anew.
    age(folder() / e.name, e.minutes);
  }
  fs::create_directory(folder() / (std::string(64, 'e') + ".png"));

  collect_files(*core);
  for (const auto& e : entries) EXPECT_EQ(fs::exists(folder() / e.name), e.stays) << e.name;
  EXPECT_TRUE(on_disk("named"));
  EXPECT_FALSE(on_disk("of-deleted"));
  EXPECT_TRUE(fs::is_directory(folder() / (std::string(64, 'e') + ".png")));
}

// The picture in a would be retired and removed on its own. The bad scene in b fails the pass
// while scenes are still being read, before any row is updated, and collect_files then leaves the
// folder untouched.
TEST_F(SketchCleanup, ADatabaseFailureRetiresNothingAndRemovesNothing) {
  const std::string a = sketch(scene_with({}));
  put(a, "f", "picture", 30);
  const std::string b = sketch("{}");
  // Text is neither NULL nor a BLOB, so it is a database error, unlike a damaged BLOB, which only
  // leaves its own sketch undecided.
  exec("UPDATE sketch_scenes SET scene = 'text, not a BLOB' WHERE id = '" + b + "'");
  collect_files(*core);
  EXPECT_TRUE(live(a, "f"));
  EXPECT_TRUE(on_disk("picture"));
}

// The missing folder stops the pass before the database is touched, so even a row with updated_at
// = 1 stays live.
TEST(SketchCleanupInMemory, DoesNothingWithoutAFolder) {
  testing::CoreFixture f;
  auto s = create_sketch(*f.core, std::nullopt);
  ASSERT_TRUE(s);
  f.exec("INSERT INTO sketch_files (id, sketch_id, file_id, hash, path, mime, created_at, updated_at) "
         "VALUES ('r', '" + s->id + "', 'f', 'h', 'sketch-files/h.png', 'image/png', 1, 1)");
  collect_files(*f.core);
  EXPECT_EQ(f.number("SELECT count(*) FROM sketch_files WHERE deleted_at IS NULL"), 1);
}

TEST_F(SketchCleanup, RunsOnItsOwnThread) {
  const std::string a = sketch(scene_with({}));
  put(a, "f", "picture", 30);
  ASSERT_TRUE(start_collect_files(*core));
  // The thread is detached and cannot be joined, so the test polls for up to 5 seconds (500 waits
  // of 10 ms). The file is unlinked only after the row's retirement is committed, so its absence
  // shows that the database pass is over.
  for (int i = 0; i < 500 && on_disk("picture"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(on_disk("picture"));
  // The pass ends with its database work done; take the lock once to wait for it.
  EXPECT_FALSE(live(a, "f"));
}

}  // namespace
}  // namespace vindrel_core::sketches
