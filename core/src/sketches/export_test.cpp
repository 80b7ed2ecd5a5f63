// Export: the data: URL of rendered pictures, safe file names, and the two writes into
// the user's folder that neither half-write a file nor follow a link planted there.
#include "sketches/sketches.hpp"

#include <gtest/gtest.h>

#include "storage/storage_testing.hpp"

namespace vindrel_core::sketches {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;

// Sorted because a directory iterator gives its entries in no set order. The comparison goes by
// UTF-8 bytes, so a capital "С" (D0 A1) comes before "л" (D0 BB), "п" (D0 BF) and "ч" (D1 87);
// expected lists must be written in that order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ExportUrls, AcceptPngAndSvgOnly) {
  struct Case {
    const char* what;
    std::string url;
    std::string result;  // the extension or the error
  };
  const Case cases[] = {
      {"png", "data:image/png;base64,iVBORw==", "png"},
      {"svg", "data:image/svg+xml;base64,PHN2Zy8+", "svg"},
      {"type in capitals", "data:IMAGE/PNG;base64,iVBORw==", "png"},
      {"jpeg", "data:image/jpeg;base64,/9j/", "неверные данные: такой экспорт не поддерживается: image/jpeg"},
      {"not a data URL", "file:///x.png", "неверные данные: файл должен прийти строкой data:"},
      {"no comma", "data:image/png", "неверные данные: в строке data: нет данных"},
      {"no marker", "data:image/png,AAAA", "неверные данные: файл должен быть в base64"},
      {"no filling", "data:image/png;base64,iVBORw", "неверные данные: файл не декодируется"},
      {"white space", "data:image/png;base64,iVBO Rw==", "неверные данные: файл не декодируется"},
      {"empty", "data:image/png;base64,", "неверные данные: пустой файл"},
  };
  for (const auto& c : cases) {
    auto got = decode_export_url(c.url);
    // The two outcomes share one column: the extension on success, the full message on failure. A
    // case that passes when it should fail, or the reverse, therefore shows up as a text mismatch
    // under its label.
    EXPECT_EQ(got ? std::string(got->extension) : got.error().message(), c.result) << c.what;
  }
  // Four letters past the limit, each a valid base64 character, so the answer expected is the size
  // error and not the decoding one.
  std::string over = "data:image/png;base64," + std::string(kMaxExportBase64 + 4, 'A');
  EXPECT_EQ(decode_export_url(over).error().message(), "неверные данные: файл больше 64 МБ");
}

TEST(SafeFileNames, KeepLettersAndDropWhatFileSystemsRefuse) {
  // Counts repeats of the unit, not bytes. "я" takes two bytes in UTF-8, so 130 of them are 260
  // bytes and the expected 120 are 240: the limit is in characters, and a cut must not split one.
  auto repeat = [](std::string_view unit, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += unit;
    return s;
  };
  struct Case {
    const char* what;
    std::string name, safe;
  };
  // Dots are dropped at the ends only, and slashes turn into dashes: "../../etc/passwd" loses its
  // first two dots and keeps the inner pair, giving "-..-etc-passwd". In the last case the cut at
  // 120 characters falls just after a space, which stays, so the ends are trimmed before the cut
  // and not after it.
  const Case cases[] = {
      {"plain", "Схема двора", "Схема двора"},
      {"forbidden characters", "a:b/c?d", "a-b-c-d"},
      {"all nine", "\"*/:<>?\\|", "---------"},
      {"a tab inside", "до\tпосле", "до после"},
      {"a tab at the end", "имя\t", "имя"},
      {"C1 control", "a\u0085b", "a b"},
      {"dots at both ends", ".. Итоги..", "Итоги"},
      {"a dot inside", "v1.2", "v1.2"},
      {"going up", "../../etc/passwd", "-..-etc-passwd"},
      {"dots and spaces", ". . .", "Без названия"},
      {"empty", "", "Без названия"},
      {"130 letters", repeat("я", 130), repeat("я", 120)},
      {"a space at the cut stays", repeat("я", 119) + " конец", repeat("я", 119) + " "},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.what;
}

TEST(ExportWrites, ReplaceAChosenFileButNeverWriteThroughALink) {
  testing::TempDir dir;
  const fs::path chosen = dir.path() / "Схема.png";
  ASSERT_TRUE(replace_file(chosen, bytes_of("новый")));
  EXPECT_EQ(testing::read_bytes(chosen), "новый");
  // Longer than the "второй" that replaces it, so bytes left over from the old content would show
  // in the next comparison.
  std::ofstream(chosen) << "старое содержимое";
  // Owner-only access is set before the second write and must be the same after it: replacing a
  // private file must not open it to other users.
  fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(replace_file(chosen, bytes_of("второй")));  // the dialog asked to replace it
  EXPECT_EQ(testing::read_bytes(chosen), "второй");
  EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A link planted under the chosen name is replaced by the file; its target stays.
  const fs::path elsewhere = dir.path() / "чужой.txt";
  std::ofstream(elsewhere) << "не трогать";
  const fs::path planted = dir.path() / "ловушка.png";
  fs::create_symlink(elsewhere, planted);
  ASSERT_TRUE(replace_file(planted, bytes_of("картинка")));
  EXPECT_EQ(testing::read_bytes(elsewhere), "не трогать");
  EXPECT_FALSE(fs::is_symlink(planted));
  EXPECT_EQ(testing::read_bytes(planted), "картинка");

  // A folder under the chosen name and a missing parent folder both have to come back as the open
  // error, with nothing created on the way.
  fs::create_directory(dir.path() / "папка.png");
  auto folder = replace_file(dir.path() / "папка.png", bytes_of("x"));
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("файл не открылся на запись: ")) << folder.error();
  auto missing = replace_file(dir.path() / "нет" / "x.png", bytes_of("x"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("файл не открылся на запись: ")) << missing.error();
  // Four entries after five calls, two of them failed: no temporary file stays behind, and the
  // missing folder "нет" was not made.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Схема.png", "ловушка.png", "папка.png", "чужой.txt"}));
}

TEST(ExportWrites, NewNamesAreNumberedPastAnythingTaken) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "Схема.png") << "было";
  // A dangling link: a test-then-create would write through it to "цель.png".
  fs::create_symlink(dir.path() / "цель.png", dir.path() / "Схема (2).png");
  fs::create_directory(dir.path() / "Схема (3).png");
  std::vector<std::string> written;
  // The first round has to step over a file, a link and a folder to reach number 4; the second
  // also has to step over what the first wrote, which gives 5.
  for (std::string_view content : {"один", "два"}) {
    auto path = write_new_file(dir.path(), "Схема", "png", bytes_of(content));
    ASSERT_TRUE(path) << path.error();
    written.push_back(path->filename().string());
    EXPECT_EQ(testing::read_bytes(*path), content);
  }
  EXPECT_EQ(written, (std::vector<std::string>{"Схема (4).png", "Схема (5).png"}));
  // The link's target would exist only if a write had gone through the link.
  EXPECT_FALSE(fs::exists(dir.path() / "цель.png"));
  EXPECT_EQ(testing::read_bytes(dir.path() / "Схема.png"), "было");
  // Three entries planted above plus the two written here.
  EXPECT_EQ(names_in(dir.path()).size(), 5u);  // no ".part" left

  auto missing = write_new_file(dir.path() / "нет", "x", "svg", bytes_of("x"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("файл не записался: ")) << missing.error();
}

}  // namespace
}  // namespace vindrel_core::sketches
