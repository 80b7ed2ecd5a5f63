// The JSON form and the description of the sketch records that cross into the pages,
// one Record<T> per type (see json/record.hpp). Millisecond fields are 64-bit integers
// in the core, written as JSON integers and described as numbers. Documentation texts
// are stored as the pages' client shows them: each line with one leading blank.
#pragma once

#include <string>
#include <string_view>

#include "json/record.hpp"
#include "sketches/sketches.hpp"

namespace quembly_lib::commands {

// One picture of a group export, as the page rendered it.
struct SketchExportItem {
  std::string name;
  std::string data_url;
};

}  // namespace quembly_lib::commands

namespace quembly_lib::json {

template <>
struct Record<vindrel_core::sketches::Sketch> {
  using T = vindrel_core::sketches::Sketch;
  static constexpr std::string_view name = "Sketch";
  static constexpr std::string_view module = "vindrel_core::sketches";
  static constexpr std::string_view doc = " Эскиз в каталоге.";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("thumbnail", &T::thumbnail, " Миниатюра строкой `data:image/png`. `None` — эскиз ещё ни разу не сохраняли."),
      field("tasks", &T::tasks, " К скольким живым задачам прикреплён."),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at, " Позднее из двух: правки названия и правки сцены."),
  };
};

template <>
struct Record<vindrel_core::sketches::SketchSort> {
  using E = vindrel_core::sketches::SketchSort;
  static constexpr std::string_view name = "SketchSort";
  static constexpr std::string_view module = "vindrel_core::sketches";
  static constexpr std::string_view doc = " Порядок каталога.";
  static constexpr UnitVariant<E> variants[] = {
      {"Updated", E::Updated, ""},
      {"Created", E::Created, ""},
      {"Name", E::Name, ""},
      {"Manual", E::Manual, " Ручной порядок: эскизы переставляют перетаскиванием."},
  };
};

template <>
struct Record<vindrel_core::sketches::SketchFile> {
  using T = vindrel_core::sketches::SketchFile;
  static constexpr std::string_view name = "SketchFile";
  static constexpr std::string_view module = "vindrel_core::sketches";
  static constexpr std::string_view doc = " Картинка сцены в том виде, в каком её принимает Excalidraw.";
  static constexpr auto fields = std::tuple{
      field("file_id", &T::file_id),
      field("mime", &T::mime),
      field("data_url", &T::data_url),
      field("created_at", &T::created_at),
  };
};

template <>
struct Record<commands::SketchExportItem> {
  using T = commands::SketchExportItem;
  static constexpr std::string_view name = "SketchExportItem";
  static constexpr std::string_view module = "quembly_lib::commands";
  static constexpr std::string_view doc = " Один файл группового экспорта.";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("data_url", &T::data_url),
  };
};

}  // namespace quembly_lib::json
