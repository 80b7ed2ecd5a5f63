// Picture files: the data: URL parser, store names, and the
// put and list commands against a real folder.
#include "sketches/sketches.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include "storage/crypto.hpp"
#include "storage/db.hpp"
#include "storage/storage_testing.hpp"
#include "text/base64.hpp"

namespace vindrel_core::sketches {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::CoreFixture;

TEST(PictureUrls, ParseCheckTypeThenSize) {
  struct Case {
    const char* what;
    std::string url;
    std::string result;  // the lower-cased type, or the error text
  };
  // The cases follow the order of the checks: shape of the URL, then type, then content. "Zg" is
  // refused only for lacking its "==", and a header of just ";base64" yields an empty type, which
  // is why that message ends after the colon.
  const Case cases[] = {
      {"png", "data:image/png;base64,iVBORw==", "image/png"},
      {"type in capitals", "data:image/PNG;base64,iVBORw==", "image/png"},
      {"icon", "data:image/x-icon;base64,AAAB", "image/x-icon"},
      {"four bytes", "data", "неверные данные: картинка должна прийти строкой data:"},
      {"not a data URL", "http://x/a.png", "неверные данные: картинка должна прийти строкой data:"},
      {"capital scheme", "DATA:image/png;base64,AAAA", "неверные данные: картинка должна прийти строкой data:"},
      {"no comma", "data:image/png;base64", "неверные данные: в строке data: нет данных"},
      {"no base64 marker", "data:image/png,AAAA", "неверные данные: картинка должна быть в base64"},
      {"marker in capitals", "data:image/png;BASE64,AAAA", "неверные данные: картинка должна быть в base64"},
      {"a parameter", "data:image/png;charset=utf-8;base64,AAAA",
       "неверные данные: такие картинки не принимаем: image/png;charset=utf-8"},
      {"marker alone", "data:;base64,AAAA", "неверные данные: такие картинки не принимаем: "},
      {"not a picture", "data:text/HTML;base64,AAAA", "неверные данные: такие картинки не принимаем: text/html"},
      {"filling missing", "data:image/png;base64,Zg", "неверные данные: картинка не декодируется"},
      {"line break inside", "data:image/png;base64,Zm9v\nZm9v", "неверные данные: картинка не декодируется"},
      {"nothing after the comma", "data:image/png;base64,", "неверные данные: пустая картинка"},
  };
  for (const auto& c : cases) {
    auto got = decode_image_url(c.url);
    EXPECT_EQ(got ? got->mime : got.error().message(), c.result) << c.what;
  }
}

TEST(PictureUrls, TwentyMebibytesIsTheLastSizeAccepted) {
  const std::string prefix = "data:image/png;base64,";
  // With no filling each 4 characters give 3 bytes: 27,962,028 / 4 * 3 = 20,971,521. The encoded
  // length is still allowed, so this refusal comes from the check after decoding.
  std::string payload(kMaxPictureBase64, 'A');  // 27,962,028 characters, 20 MiB + 1 bytes
  EXPECT_EQ(decode_image_url(prefix + payload).error().message(), "неверные данные: картинка больше 20 МБ");
  // One "=" takes a byte off the last group, which leaves 20,971,520.
  payload.replace(payload.size() - 1, 1, "=");  // the same length, exactly 20 MiB
  auto exact = decode_image_url(prefix + payload);
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->bytes.size(), kMaxPictureBytes);
  // One character more is refused before decoding, though it would not decode anyway.
  payload.push_back('=');
  EXPECT_EQ(decode_image_url(prefix + payload).error().message(), "неверные данные: картинка больше 20 МБ");
}

TEST(PictureNames, OnlyHashDotExtensionNamesAStoredPicture) {
  const std::string hash(64, 'a');
  struct Case {
    std::string name;
    bool valid;
  };
  // The hash must end at the first dot and the rest must be a known extension in lower case. "../"
  // fails because its first dot leaves an empty hash, and the two ".part" names fail because the
  // rest is longer than "png". The second of them has the form write_stored_file gives its
  // temporary files: store name, id, ".part".
  const Case cases[] = {
      {hash + ".png", true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef.webp", true},
      {hash + ".avif", true},
      {hash + ".PNG", false},
      {hash + ".jpeg", false},
      {std::string(64, 'A') + ".png", false},
      {std::string(63, 'a') + ".png", false},
      {std::string(65, 'a') + ".png", false},
      {std::string(63, 'a') + "g.png", false},
      {hash + ".png.part", false},
      {hash + ".png." + std::string(36, '0') + ".part", false},
      {hash, false},
      {"../" + hash + ".png", false},
      {hash + ".png/x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_file_name(c.name), c.valid) << c.name;
}

// The digest is worked out here with libsodium, so the expected store names do not come from the
// code under test.
std::string sha256_hex(std::string_view bytes) {
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return crypto::hex_lower(digest);
}

// The type goes in as given, which lets a test pass "image/PNG" and see it stored in lower case.
std::string png_url(std::string_view bytes, std::string_view type = "image/png") {
  return "data:" + std::string(type) + ";base64," + text::base64_encode(bytes_of(bytes));
}

class SketchFiles : public ::testing::Test, protected CoreFixture {
 protected:
  // Pictures need a Core with a folder on disk; one whose database is in memory refuses them, as
  // SketchFilesInMemory shows.
  SketchFiles() : CoreFixture(Where::Folder) {}
  // Returns a value, so it cannot use ASSERT macros, which need a void function. On failure it
  // records the error and gives an empty id.
  std::string new_sketch() {
    auto s = create_sketch(*core, std::string("Схема"));
    EXPECT_TRUE(s) << s.error().message();
    return s ? s->id : std::string();
  }
  fs::path folder() const { return core->sketch_files_dir(); }
  std::vector<std::string> folder_names() {
    std::vector<std::string> out;
    // The folder is made by the first stored picture; before that the iterator would throw, so a
    // missing folder counts as empty.
    if (!fs::exists(folder())) return out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A failed ASSERT leaves only this helper, and the calling test carries on.
  void put_ok(std::string_view sketch, std::string_view file_id, const std::string& url) {
    auto s = put_file(*core, sketch, file_id, url);
    ASSERT_TRUE(s) << s.error().message();
  }
};

TEST_F(SketchFiles, OnePictureIsStoredOnceUnderItsHashWhateverNamesIt) {
  const std::string a = new_sketch();
  const std::size_t steps_before = steps();
  // Cleared after the sketch is made, so that only the notices of the two puts are compared below;
  // the undo steps are counted from the same point.
  notices.clear();
  put_ok(a, "first", png_url("картинка"));
  put_ok(a, "second", png_url("картинка", "image/PNG"));
  const std::string name = sha256_hex("картинка") + ".png";
  EXPECT_EQ(folder_names(), std::vector<std::string>{name});  // no ".part" left behind
  EXPECT_EQ(testing::read_bytes(folder() / name), "картинка");
  // Two rows, one for each file id, point to the single file in the folder.
  EXPECT_EQ(number("SELECT count(*) FROM sketch_files WHERE mime = 'image/png' AND path = 'sketch-files/" + name + "'"), 2);
  EXPECT_EQ(steps(), steps_before);  // no undo step
  EXPECT_EQ(notices, (std::vector<std::vector<events::ChangeKind>>{{events::ChangeKind::SketchScenes},
                                                                   {events::ChangeKind::SketchScenes}}));

  auto files = list_files(*core, a);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].data_url, png_url("картинка"));
  EXPECT_EQ((*files)[0].mime, "image/png");
}

TEST_F(SketchFiles, ASecondPutRepointsTheRowAndRevivesADeletedOne) {
  const std::string a = new_sketch();
  put_ok(a, "f", png_url("старая"));
  // A value the clock would not give, so a created_at rewritten by the second put would be
  // noticed.
  exec("UPDATE sketch_files SET created_at = 5");
  const std::string row_id = text("SELECT id FROM sketch_files");
  put_ok(a, "f", png_url("новая", "image/gif"));
  // Same id and same creation time with a new type: the row was updated in place, not deleted and
  // inserted again.
  EXPECT_EQ(text("SELECT id || ' ' || created_at || ' ' || mime FROM sketch_files"), row_id + " 5 image/gif");
  EXPECT_EQ(text("SELECT path FROM sketch_files"), "sketch-files/" + sha256_hex("новая") + ".gif");
  EXPECT_TRUE(fs::exists(folder() / (sha256_hex("старая") + ".png")));  // the old file waits for the cleanup

  exec("UPDATE sketch_files SET deleted_at = 7");
  // The content is the same as before, so the file is already there and only the row changes.
  put_ok(a, "f", png_url("новая", "image/gif"));
  EXPECT_EQ(number("SELECT count(*) FROM sketch_files WHERE deleted_at IS NULL AND dirty = 1"), 1);
}

TEST_F(SketchFiles, BadInputWritesNoFileAndNoRow) {
  const std::string a = new_sketch();
  const std::string deleted = new_sketch();
  ASSERT_TRUE(delete_sketches(*core, {deleted}));
  const std::string ok_url = png_url("x");
  struct Case {
    std::string sketch, file_id, url, message;
  };
  // Each case breaks one thing and keeps the rest valid, so the message shows which check refused
  // it. "eA" lacks the "==" that ok_url has for the same byte.
  const Case cases[] = {
      {a, "", ok_url, "неверные данные: неверный идентификатор файла"},
      {a, std::string(129, 'a'), ok_url, "неверные данные: неверный идентификатор файла"},
      {a, "a.b", ok_url, "неверные данные: неверный идентификатор файла"},
      {a, "../../etc", ok_url, "неверные данные: неверный идентификатор файла"},
      {a, "f", "data:image/png;base64,eA", "неверные данные: картинка не декодируется"},
      {a, "f", "data:image/tiff;base64,eA==", "неверные данные: такие картинки не принимаем: image/tiff"},
      {deleted, "f", ok_url, "неверные данные: эскиза " + deleted + " нет"},
      {"nope", "f", ok_url, "неверные данные: эскиза nope нет"},
  };
  for (const auto& c : cases) {
    auto s = put_file(*core, c.sketch, c.file_id, c.url);
    // "<ok>" equals none of the expected messages, so a put that wrongly succeeds fails the
    // comparison.
    EXPECT_EQ(s ? "<ok>" : s.error().message(), c.message) << c.file_id;
  }
  // Holds for the two sketch cases as well, though their pictures are valid: put_file looks for
  // the sketch before it writes.
  EXPECT_TRUE(folder_names().empty());
  EXPECT_EQ(number("SELECT count(*) FROM sketch_files"), 0);
  // 128 letters is the longest file id.
  put_ok(a, std::string(128, 'Z'), ok_url);
}

TEST_F(SketchFiles, ListingLeavesOutRowsThatDoNotNameTheirFileAndNeverFollowsLinks) {
  const std::string a = new_sketch();
  put_ok(a, "kept", png_url("на месте"));
  put_ok(a, "gone", png_url("удалена"));
  put_ok(a, "moved", png_url("путь"));
  put_ok(a, "typed", png_url("тип"));
  put_ok(a, "linked", png_url("ссылка"));
  // Each of the four rows is spoilt in its own way: the file is gone, the path differs from the
  // one built from the hash, the type is not accepted, or the name belongs to a link. Only "kept"
  // may be listed.
  fs::remove(folder() / (sha256_hex("удалена") + ".png"));
  exec("UPDATE sketch_files SET path = 'sketch-files/../" + sha256_hex("путь") + ".png' WHERE file_id = 'moved'");
  exec("UPDATE sketch_files SET mime = 'image/tiff' WHERE file_id = 'typed'");
  // A link planted under a store name points out of the folder.
  const fs::path outside = dir->path() / "secret.txt";
  std::ofstream(outside) << "секрет";
  const fs::path linked = folder() / (sha256_hex("ссылка") + ".png");
  fs::remove(linked);
  // The link has a correct store name and its row is intact, so only the refusal to follow links
  // on opening keeps the outside text out of the list.
  fs::create_symlink(outside, linked);

  auto files = list_files(*core, a);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].file_id, "kept");

  EXPECT_EQ(list_files(*core, "nope").error().message(), "неверные данные: эскиза nope нет");
  const std::string empty = new_sketch();
  // A sketch without pictures gives an empty list, while an unknown sketch is an error.
  EXPECT_TRUE(list_files(*core, empty)->empty());
}

TEST(SketchFilesInMemory, HaveNoFolder) {
  CoreFixture f;
  auto s = create_sketch(*f.core, std::nullopt);
  ASSERT_TRUE(s);
  // The sketch exists and the picture is valid, which leaves the missing folder as the only reason
  // to refuse.
  EXPECT_EQ(put_file(*f.core, s->id, "f", png_url("x")).error().message(),
            "неверные данные: у базы в памяти нет папки для файлов");
  EXPECT_EQ(list_files(*f.core, s->id).error().message(), "неверные данные: у базы в памяти нет папки для файлов");
}

TEST(StoredFiles, ANameThatExistsIsNeverRewritten) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "a" / "sketch-files";
  // write_stored_file does not compare the name with the content, so two different texts can be
  // offered under one name to show which of them stays.
  const std::string name = std::string(64, 'b') + ".png";
  ASSERT_TRUE(write_stored_file(folder, name, bytes_of("первый")));  // creates the folders
  ASSERT_TRUE(write_stored_file(folder, name, bytes_of("второй")));
  EXPECT_EQ(testing::read_bytes(folder / name), "первый");
  // One entry in all: no part is left over from either call.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace vindrel_core::sketches
