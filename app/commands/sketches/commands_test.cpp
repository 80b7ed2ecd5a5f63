// The sketch commands through the headless tool's code path: arguments by camelCase
// key, the JSON of the records, the two exports through the save dialogs, and the
// block's place in the catalogue and the pages' client.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalogue.hpp"
#include "frame/answer_testing.hpp"
#include "frame/line_testing.hpp"
#include "frame/tool_testing.hpp"
#include "json/writer.hpp"
#include "schema/typescript.hpp"
#include "sketches/sketches.hpp"
#include "storage/storage_testing.hpp"
#include "text/base64.hpp"

namespace quembly_lib::commands {
namespace {

namespace fs = std::filesystem;
using vindrel_core::testing::read_bytes;

// The eight-byte PNG signature. It holds no zero byte, so the view built from the literal covers
// it whole.
constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";

using quembly_lib::testing::invalid;
// Quotes through the project's own JSON writer, so expected answers are escaped by the same rules
// as real ones.
std::string json_quote(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}
// Puts the media type in unchanged, which lets a test pass one in upper case.
std::string data_url(std::string_view type, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", type,
                     vindrel_core::text::base64_encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
}
// Twelve bytes, the signature and "IHDR", are no complete image, yet the commands accept them; the
// tests rely on that to keep pictures short.
std::string png_url() { return data_url("image/png", std::string(kPngMagic) + "IHDR"); }

// Runs command lines against a core kept in a folder, with the dialogs' answers fixed in advance.
// The state is given pointers to the core and to `dialogs_`, so both have to stay alive while
// commands run.
class SketchCommands : public ::testing::Test,
                       protected vindrel_core::testing::CoreFixture,
                       protected quembly_lib::testing::CommandLines {
 protected:
  SketchCommands() : CoreFixture(Where::Folder), dialogs_(std::nullopt) {
    state_.core.set(core.get());
    choose(std::nullopt);
  }
  // Every dialog from now on answers `path`, or is cancelled.
  void choose(std::optional<fs::path> path) {
    // Assigns into the same member instead of making a new object, so the address held by the
    // state stays valid between calls.
    dialogs_ = lib::FixedPathSaveDialogs(path ? std::optional<std::string>(path->string()) : std::nullopt);
    state_.dialogs.set(&dialogs_);
  }
  std::string create(std::string_view name) {
    auto v = ok("sketch_create", fmt::format(R"({{"name":{}}})", json_quote(name)));
    return v.find("id") ? v.find("id")->as_string() : std::string();
  }

  // A folder for exported files alone, apart from the core's data, so a test can assert that it is
  // empty.
  vindrel_core::testing::TempDir files_;
  lib::FixedPathSaveDialogs dialogs_;
};

// Walks one sketch through its life: create, list, save a scene, attach a picture, duplicate,
// delete. Later steps depend on what earlier ones stored, so their order matters. Answers are
// mostly compared as whole lines, which makes a renamed, missing or reordered key fail.
TEST_F(SketchCommands, RecordsTravelWithEveryKeyInOrder) {
  const std::string created = run("sketch_create", R"({"name":null})");
  // The core picks the id and the time, so both are read back from the database. This works while
  // the table holds a single row.
  const std::string id = text("SELECT id FROM sketches");
  const std::int64_t at = number("SELECT created_at FROM sketches");
  // `at` fills both time fields because a new sketch has equal creation and update times.
  const std::string entry =
      fmt::format(R"({{"id":"{}","name":"Без названия","thumbnail":null,"tasks":0,"createdAt":{},"updatedAt":{}}})",
                  id, at, at);
  EXPECT_EQ(created, "ok\t" + entry);
  EXPECT_EQ(run("sketch", fmt::format(R"({{"id":"{}"}})", id)), "ok\t" + entry);
  // Looking up an unknown id succeeds with null, whereas renaming a deleted sketch further down is
  // an error.
  EXPECT_EQ(run("sketch", R"({"id":"nope"})"), "ok\tnull");
  EXPECT_EQ(run("sketches", R"({"query":null,"sort":"manual","descending":false})"), "ok\t[" + entry + "]");
  // The page must send the lower-case form; the variant's own spelling "Manual" is refused, and
  // the message lists the accepted names.
  EXPECT_EQ(run("sketches", R"({"sort":"Manual","descending":false})"),
            "err\t\"invalid args `sort` for command `sketches`: unknown variant `Manual`, expected one of "
            "`updated`, `created`, `name`, `manual`\"");
  // A blank name is refused, while the null used above gets the default name.
  EXPECT_EQ(run("sketch_create", R"({"name":"   "})"), invalid("пустое название"));

  // The scene travels as text inside JSON, so the expected answer is the scene quoted once more,
  // not a nested object.
  EXPECT_EQ(run("sketch_scene", fmt::format(R"({{"id":"{}"}})", id)), "ok\t" + json_quote(vindrel_core::sketches::EMPTY_SCENE));
  const std::string scene = R"({"elements":[{"type":"image","fileId":"pic"}]})";
  // `thumbnail` is left out here and the command still succeeds, so an optional argument may be
  // absent as well as null.
  EXPECT_EQ(run("sketch_save", fmt::format(R"({{"id":"{}","scene":{}}})", id, json_quote(scene))), "ok\tnull");
  EXPECT_EQ(run("sketch_scene", fmt::format(R"({{"id":"{}"}})", id)), "ok\t" + json_quote(scene));
  // "[]" is valid JSON, but a scene has to be an object.
  EXPECT_EQ(run("sketch_save", fmt::format(R"({{"id":"{}","scene":"[]","thumbnail":null}})", id)),
            invalid("сцена должна быть объектом JSON"));

  EXPECT_EQ(run("sketch_file_put", fmt::format(R"({{"sketchId":"{}","fileId":"pic","dataUrl":"{}"}})", id, png_url())),
            "ok\tnull");
  // The blank inside the payload makes the base64 invalid. The file id is the same as before, so
  // the listing below also shows that a refused put leaves the stored picture alone.
  EXPECT_EQ(run("sketch_file_put", fmt::format(R"({{"sketchId":"{}","fileId":"pic","dataUrl":"data:image/png;base64,iVBO Rw=="}})", id)),
            invalid("картинка не декодируется"));
  const std::int64_t put_at = number("SELECT created_at FROM sketch_files");
  // A raw string does not process escapes, so the separator after "ok" is a real tab character in
  // the source. An editor that turns tabs into blanks would break this line.
  EXPECT_EQ(run("sketch_files", fmt::format(R"({{"sketchId":"{}"}})", id)),
            fmt::format(R"(ok	[{{"fileId":"pic","mime":"image/png","dataUrl":"{}","createdAt":{}}}])", png_url(), put_at));

  const std::string copy = ok("sketch_duplicate", fmt::format(R"({{"id":"{}"}})", id)).find("name")->as_string();
  EXPECT_EQ(copy, "Без названия (копия)");
  EXPECT_EQ(run("sketches_delete", fmt::format(R"({{"ids":["{}"]}})", id)), "ok\tnull");
  // The deleted id serves as the missing one, so this also confirms that the deletion took effect.
  EXPECT_EQ(run("sketch_rename", fmt::format(R"({{"id":"{}","name":"x"}})", id)), invalid(fmt::format("эскиза {} нет", id)));
  // Even a single id has to come in a list; a bare string is refused while the arguments are read.
  EXPECT_EQ(run("sketches_delete", R"({"ids":"one"})"),
            "err\t\"invalid args `ids` for command `sketches_delete`: invalid type: string \\\"one\\\", expected a sequence\"");
}

// Covers the single export when the dialog answers, when the picture is bad, when the file cannot
// be opened and when the user cancels.
TEST_F(SketchCommands, ExportSavesWhereTheDialogChoseAndCancelWritesNothing) {
  const fs::path target = files_.path() / "Схема.png";
  choose(target);
  EXPECT_EQ(run("sketch_export_save", fmt::format(R"({{"name":"Схема","dataUrl":"{}"}})", png_url())),
            "ok\t" + json_quote(target.string()));
  EXPECT_TRUE(read_bytes(target).starts_with(kPngMagic));
  // A picture that does not decode is refused before the dialog: the file stays.
  EXPECT_EQ(run("sketch_export_save", R"({"name":"Схема","dataUrl":"data:image/jpeg;base64,/9j/"})"),
            invalid("такой экспорт не поддерживается: image/jpeg"));
  EXPECT_TRUE(read_bytes(target).starts_with(kPngMagic));
  // The parent folder does not exist, so opening the file fails. This error is an object with a
  // `message`, unlike the quoted text of an argument error, and just its beginning is compared.
  choose(files_.path() / "нет папки" / "x.png");
  const std::string missing = run("sketch_export_save", fmt::format(R"({{"name":"x","dataUrl":"{}"}})", png_url()));
  EXPECT_TRUE(missing.starts_with("err\t{\"message\":\"файл не открылся на запись: ")) << missing;

  choose(std::nullopt);
  // The first export has to go before the cancelled ones run; otherwise the final check for an
  // empty folder could not show that they wrote nothing.
  fs::remove(target);
  EXPECT_EQ(run("sketch_export_save", fmt::format(R"({{"name":"Схема","dataUrl":"{}"}})", png_url())), "ok\tnull");
  EXPECT_EQ(run("sketches_export_save", fmt::format(R"({{"items":[{{"name":"a","dataUrl":"{}"}}]}})", png_url())),
            "ok\tnull");
  EXPECT_TRUE(fs::is_empty(files_.path()));
}

TEST_F(SketchCommands, GroupExportNumbersNamesTakenInTheFolderOrByTheExport) {
  const fs::path folder = files_.path() / "эскизы";
  fs::create_directory(folder);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // export looks at the folder.
  std::ofstream(folder / "Схема.png") << "было";
  choose(folder);
  // The upper-case media type checks that matching ignores case; the file still gets the extension
  // "svg".
  const std::string svg = data_url("IMAGE/SVG+XML", "<svg/>");
  // "Схема" and " Схема " reduce to the same stem. The folder already has "Схема.png", so the
  // first item becomes "Схема (2).png" and the second "Схема (3).png". The slash in "a/b" turns
  // into a hyphen, which keeps the name inside the chosen folder.
  EXPECT_EQ(run("sketches_export_save",
                fmt::format(R"({{"items":[{{"name":"Схема","dataUrl":"{0}"}},{{"name":" Схема ","dataUrl":"{0}"}},)"
                            R"({{"name":"a/b","dataUrl":"{1}"}}]}})",
                            png_url(), svg)),
            "ok\t" + json_quote(folder.string()));
  EXPECT_EQ(read_bytes(folder / "Схема.png"), "было");
  EXPECT_TRUE(read_bytes(folder / "Схема (2).png").starts_with(kPngMagic));
  EXPECT_TRUE(read_bytes(folder / "Схема (3).png").starts_with(kPngMagic));
  EXPECT_EQ(read_bytes(folder / "a-b.svg"), "<svg/>");

  // One bad item fails them all before anything is written; an empty list still asks.
  const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  // The good item comes first on purpose: were items written as they are decoded, "b.png" would
  // appear and the count taken above would differ.
  EXPECT_EQ(run("sketches_export_save",
                fmt::format(R"({{"items":[{{"name":"b","dataUrl":"{}"}},{{"name":"c","dataUrl":"data:image/jpeg;base64,/9j/"}}]}})",
                            png_url())),
            invalid("такой экспорт не поддерживается: image/jpeg"));
  EXPECT_EQ(run("sketches_export_save", R"({"items":[]})"), "ok\t" + json_quote(folder.string()));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
  // The message names the key as the page spells it, `dataUrl`, not the field's name in C++.
  EXPECT_EQ(run("sketches_export_save", R"({"items":[{"name":"x"}]})"),
            "err\t\"invalid args `items` for command `sketches_export_save`: missing field `dataUrl`\"");
}

using quembly_lib::testing::run_tool;
using quembly_lib::testing::ToolRun;

// Runs the headless tool itself, where `--save-path` stands in for the dialog's answer. The input
// is one line: the command, a tab, then its JSON arguments.
TEST(SketchExportThroughTheTool, SavePathReceivesThePng) {
  vindrel_core::testing::TempDir dir;
  const fs::path target = dir.path() / "эскиз.png";
  const std::string input =
      fmt::format("sketch_export_save\t{{\"name\":\"эскиз\",\"dataUrl\":\"{}\"}}\n", png_url());
  ToolRun saving = run_tool("--data-dir '" + (dir.path() / "data").string() + "' --save-path '" + target.string() + "'",
                            input, dir.path() / "err");
  // On failure the tool's error output is printed from the file it was sent to.
  EXPECT_EQ(saving.exit_code, 0) << read_bytes(dir.path() / "err");
  EXPECT_EQ(saving.out, "ok\t" + json_quote(target.string()) + "\n");
  const std::string saved = read_bytes(target);
  EXPECT_EQ(saved.substr(0, kPngMagic.size()), kPngMagic);
  EXPECT_EQ(saved, std::string(kPngMagic) + "IHDR");
}

// Fixes the position and order of the sketch commands in the table and spot-checks the TypeScript
// generated from them.
TEST(SketchCatalogue, EntriesFollowTheNoteBlockWithTheirSignatures) {
  std::vector<std::string_view> names;
  for (const auto& spec : command_table()) names.push_back(spec.name);
  const std::vector<std::string_view> block = {
      "sketches",         "sketch",          "sketch_create", "sketch_rename",   "sketch_move",
      "sketch_duplicate", "sketches_delete", "sketch_scene",  "sketch_save",     "sketch_file_put",
      "sketch_files",     "sketch_export_save", "sketches_export_save"};
  // The note block ends with "note_to_task"; until it is in the table the sketch block
  // follows the template block directly.
  auto after = std::find(names.begin(), names.end(), "note_to_task");
  if (after == names.end()) after = std::find(names.begin(), names.end(), "run_to_template");
  // Has to stop the test, because the position after the end of the list would be meaningless.
  ASSERT_NE(after, names.end());
  // The block starts right after the anchor: with the anchor at index 40 it begins at 41, and the
  // table needs at least 41 + 13 = 54 names. The check below keeps the loop's indexing within
  // bounds.
  const std::size_t first = static_cast<std::size_t>(after - names.begin()) + 1;
  ASSERT_LE(first + block.size(), names.size());
  for (std::size_t i = 0; i < block.size(); ++i) EXPECT_EQ(names[first + i], block[i]) << i;

  const std::string client = schema::render_typescript(lib::build_interface_schema());
  // Fragments are searched for anywhere in the client, so unrelated additions do not break the
  // test. They cover the change to camel case, optional values as `| null`, a command without a
  // value as `null`, and documentation carried over from the records.
  for (std::string_view expected : {
           "  sketches(query: string | null, sort: SketchSort, descending: boolean): Promise<CommandResult<Sketch[]>> {\n",
           "  sketch(id: string): Promise<CommandResult<Sketch | null>> {\n",
           "  sketchCreate(name: string | null = null): Promise<CommandResult<Sketch>> {\n",
           "  sketchMove(id: string, position: Position): Promise<CommandResult<null>> {\n",
           "  sketchesDelete(ids: string[]): Promise<CommandResult<null>> {\n",
           "  sketchSave(id: string, scene: string, thumbnail: string | null): Promise<CommandResult<null>> {\n",
           "  sketchFiles(sketchId: string): Promise<CommandResult<SketchFile[]>> {\n",
           "  sketchesExportSave(items: SketchExportItem[]): Promise<CommandResult<string | null>> {\n",
           "/** Один файл группового экспорта. */\nexport type SketchExportItem = {\n  name: string;\n  dataUrl: string;\n};\n",
           "  /** Ручной порядок: эскизы переставляют перетаскиванием. */\n  | \"manual\";\n",
           "export type Sketch = {\n  id: string;\n  name: string;\n",
       }) {
    EXPECT_NE(client.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace quembly_lib::commands
