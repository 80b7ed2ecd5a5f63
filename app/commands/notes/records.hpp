// The JSON form and the description of the note records that cross into the pages, one
// Record<T> per type (see json/record.hpp). Documentation texts are stored as the pages'
// client shows them: each line with one leading blank, lines joined by line feeds.
#pragma once

#include <string_view>

#include "json/record.hpp"
#include "notes/notes.hpp"

namespace quembly_lib::json {

template <>
struct Record<vindrel_core::notes::Note> {
  using T = vindrel_core::notes::Note;
  static constexpr std::string_view name = "Note";
  static constexpr std::string_view module = "vindrel_core::notes";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("text", &T::text),
      field("pinned", &T::pinned),
      field("color", &T::color),
      field("task_id", &T::task_id, " Задача, выросшая из записки; `None` — записку ещё не разбирали."),
      field("task_title", &T::task_title, " Название этой задачи: подпись «задача · Без папки» на карточке."),
      field("tags", &T::tags, " Теги записки, без решётки, в порядке появления в тексте."),
      field("created_at", &T::created_at),
      field("updated_at", &T::updated_at),
  };
};

template <>
struct Record<vindrel_core::notes::TagCount> {
  using T = vindrel_core::notes::TagCount;
  static constexpr std::string_view name = "TagCount";
  static constexpr std::string_view module = "vindrel_core::notes";
  static constexpr std::string_view doc = " Тег со счётчиком: строка тегов над лентой.";
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("notes", &T::notes),
  };
};

template <>
struct Record<vindrel_core::notes::NotePatch> {
  using T = vindrel_core::notes::NotePatch;
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "NotePatch";
  static constexpr std::string_view module = "vindrel_core::notes";
  static constexpr std::string_view doc = " Что меняем у записки. `None` — не трогать, `Some(None)` — стереть.";
  // "color" is clearable: null clears it, a key left out keeps it. "text" and "pinned"
  // keep their value for both.
  static constexpr auto fields = std::tuple{
      field("text", &T::text),
      field("pinned", &T::pinned),
      own_reader_field("color", &T::color,
                       " `null` из интерфейса значит «снять цвет».\n"
                       " Без своего чтения поля `null` читался бы как «не трогать», и «Без цвета» ничего бы не делал."),
  };
};

}  // namespace quembly_lib::json
