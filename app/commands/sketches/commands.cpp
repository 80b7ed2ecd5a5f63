/*
 * Saves exported drawings through the save dialogs and lists the sketch commands in the command
 * table. Both exports follow one path: decode the `data:` URL, derive a file name, ask the dialogs
 * held by SavingState, write the bytes and answer with the chosen path. A cancelled dialog is a
 * success that holds nothing, while a bad picture or a failed write is an error. The other table
 * entries bind core functions straight to a command name and its argument names.
 */
#include "sketches/commands.hpp"

#include <algorithm>
#include <cctype>

#include "storage/records.hpp"
#include "managed_state.hpp"

namespace quembly_lib::commands {

namespace vs = vindrel_core::sketches;

CommandResult<std::optional<std::string>> sketch_export_save(SavingState& state, std::string name,
                                                             std::string data_url) {
  // Checked before any dialog opens: the user is never asked where to put a bad file.
  auto picture = vs::decode_export_url(data_url);
  if (!picture) return std::unexpected(to_command_error(std::move(picture).error()));
  std::string filter(picture->extension);
  // The lambda takes unsigned char because toupper is undefined for negative values. Just the
  // label changes case: "png" is shown as "PNG" while the pattern stays "*.png".
  std::transform(filter.begin(), filter.end(), filter.begin(), [](unsigned char c) { return std::toupper(c); });
  const lib::SaveDialog dialog{"Сохранить эскиз",
                               vs::safe_file_name(name) + "." + std::string(picture->extension),
                               {{filter, {"*." + std::string(picture->extension)}}}};
  // The dialog's path is used exactly as returned; no extension is added if the user typed a name
  // without one.
  auto chosen = state.dialogs.ask_save_path(dialog);
  // The inner optional is empty but the result is a success, so the page receives null rather than
  // an error.
  if (!chosen) return std::optional<std::string>();
  if (auto written = vs::replace_file(*chosen, picture->bytes); !written) {
    return std::unexpected(CommandError{std::move(written).error()});
  }
  return chosen;
}

CommandResult<std::optional<std::string>> sketches_export_save(SavingState& state,
                                                               std::vector<SketchExportItem> items) {
  // Holds a picture already decoded, with its safe name, so the writing loop has nothing left to
  // validate.
  struct Ready {
    std::string stem;
    vs::ExportPicture picture;
  };
  std::vector<Ready> ready;
  ready.reserve(items.size());
  for (const auto& item : items) {
    auto picture = vs::decode_export_url(item.data_url);
    if (!picture) return std::unexpected(to_command_error(std::move(picture).error()));
    ready.push_back({vs::safe_file_name(item.name), std::move(*picture)});
  }
  auto folder = state.dialogs.ask_folder("Папка для эскизов");
  if (!folder) return std::optional<std::string>();
  for (const auto& r : ready) {
    // Stem and extension travel separately so that a number can go between them: "Схема" and "png"
    // become "Схема (2).png" when the plain name is taken.
    auto written = vs::write_new_file(*folder, r.stem, r.picture.extension, r.picture.bytes);
    // The first failed write ends the export; files written in earlier rounds stay in the folder.
    if (!written) return std::unexpected(CommandError{std::move(written).error()});
  }
  return folder;
}

namespace {

using vindrel_core::sort_key::Position;
using Text = std::string;
using OptText = std::optional<std::string>;
using Ids = std::vector<std::string>;

}  // namespace

// The order of these calls is the order in the table, and the catalogue test checks it. Argument
// names are written in snake case here, while the page sends camel case, so "data_url" arrives as
// `dataUrl`.
void add_sketch_commands(std::vector<CommandSpec>& t) {
  t.push_back(make_command<&vs::find_sketches, Arg<"query", OptText>, Arg<"sort", vs::SketchSort>,
                           Arg<"descending", bool>>(
      "sketches", kInCall, " Каталог. `descending` — «сначала новые» для дат и «от Я к А» для названий."));
  t.push_back(make_command<&vs::find_sketch, Arg<"id", Text>>("sketch", kInCall));
  // kNull gives `name` a default of null in the generated client; `query` and `thumbnail` may be
  // null too but get no default there.
  t.push_back(make_command<&vs::create_sketch, Arg<"name", OptText, kNull>>("sketch_create", kInCall,
                                                                     " Пустое название — «Без названия»."));
  t.push_back(make_command<&vs::rename_sketch, Arg<"id", Text>, Arg<"name", Text>>("sketch_rename", kInCall));
  t.push_back(make_command<&vs::move_sketch, Arg<"id", Text>, Arg<"position", Position>>(
      "sketch_move", kInCall, " Переставляет эскиз в ручном порядке каталога."));
  t.push_back(make_command<&vs::duplicate_sketch, Arg<"id", Text>>("sketch_duplicate", kInCall));
  t.push_back(make_command<&vs::delete_sketches, Arg<"ids", Ids>>(
      "sketches_delete", kInCall, " Удаляет один или несколько эскизов одним шагом истории."));
  t.push_back(make_command<&vs::read_scene, Arg<"id", Text>>("sketch_scene", kInCall, " JSON сцены Excalidraw."));
  t.push_back(make_command<&vs::save_scene, Arg<"id", Text>, Arg<"scene", Text>, Arg<"thumbnail", OptText>>(
      "sketch_save", kInCall, " Автосохранение сцены и миниатюры. В историю отмены не попадает."));
  t.push_back(make_command<&vs::put_file, Arg<"sketch_id", Text>, Arg<"file_id", Text>, Arg<"data_url", Text>>(
      "sketch_file_put", kInCall, " Картинка сцены строкой `data:`. Куда её положить на диске, решает ядро."));
  t.push_back(make_command<&vs::list_files, Arg<"sketch_id", Text>>("sketch_files", kInCall));
  // SavingState& is supplied by the application, so the Arg list starts from the function's second
  // parameter.
  t.push_back(make_command<&sketch_export_save, Arg<"name", Text>, Arg<"data_url", Text>>(
      "sketch_export_save", kInCall,
      " Сохраняет один эскиз. Картинку собирает интерфейс (это умеет только Excalidraw),\n"
      " а куда положить файл, спрашивает диалог GTK: путь в интерфейс не уходит.\n"
      " Возвращает путь или пусто, если выбор отменили."));
  t.push_back(make_command<&sketches_export_save, Arg<"items", std::vector<SketchExportItem>>>(
      "sketches_export_save", kInCall,
      " Сохраняет несколько эскизов в одну папку, выбранную пользователем.\n"
      " Совпавшие имена получают номер: «Схема (2).png». Возвращает папку или пусто."));
}

}  // namespace quembly_lib::commands
