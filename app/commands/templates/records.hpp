// The JSON form and the description of the checklist records that cross into the pages,
// one Record<T> per type (see json/record.hpp). Documentation texts are stored as the
// pages' client shows them: each line with one leading blank, lines joined by line feeds.
#pragma once

#include <string_view>

#include "json/record.hpp"
#include "templates/templates.hpp"

namespace quembly_lib::json {

// The key in each field call is the name the pages see, and the member pointer says where the
// value lives in T. Renaming a C++ member therefore leaves the JSON as it was, while changing a
// key string changes what pages must send and read.
template <>
struct Record<vindrel_core::templates::Template> {
  using T = vindrel_core::templates::Template;
  // Name and module are plain text with no tie to the C++ type, so renaming or moving the type
  // leaves them behind unless they are edited with it.
  static constexpr std::string_view name = "Template";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = "";
  // The braces let std::tuple deduce the type of each entry, since members of different types give
  // different field types. A new member of the C++ struct stays out of this description until it
  // gets its own line here.
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("name", &T::name),
      field("description", &T::description),
      field("color", &T::color),
      field("sort_key", &T::sort_key),
  };
};

// The sample row in the doc text maps onto the fields: 15 is items, 3 is runs and 22 Sep is
// last_run_date. The member is template_ because template is a C++ keyword, while the JSON key
// keeps the plain word.
template <>
struct Record<vindrel_core::templates::TemplateSummary> {
  using T = vindrel_core::templates::TemplateSummary;
  static constexpr std::string_view name = "TemplateSummary";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = " Строка списка слева: «15 пунктов · 3 прогона · 22 сен».";
  static constexpr auto fields = std::tuple{
      field("template", &T::template_),
      field("items", &T::items),
      field("sections", &T::sections),
      field("runs", &T::runs),
      field("last_run_date", &T::last_run_date, " День последнего прогона; `None` — шаблоном ещё не пользовались."),
      field("running_run_id", &T::running_run_id,
            " Идущий прогон этого шаблона: он показывается сверху, в группе «В работе»."),
      field("updated_at", &T::updated_at),
  };
};

// Nothing in this record names the owning template, so a page that keeps sections apart from the
// view they came in must remember the template itself.
template <>
struct Record<vindrel_core::templates::TemplateSection> {
  using T = vindrel_core::templates::TemplateSection;
  static constexpr std::string_view name = "TemplateSection";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("sort_key", &T::sort_key),
  };
};

// An item points to its section by section_id, so its heading has to be looked up among the
// template's sections. RunItem differs here and carries the title itself.
template <>
struct Record<vindrel_core::templates::TemplateItem> {
  using T = vindrel_core::templates::TemplateItem;
  static constexpr std::string_view name = "TemplateItem";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("section_id", &T::section_id, " `None` — пункт лежит в шаблоне вне секций."),
      field("text", &T::text),
      field("sort_key", &T::sort_key),
  };
};

// A run has a name of its own beside template_id. The template's name is not part of this record;
// RunView adds it for the page that shows a single run.
template <>
struct Record<vindrel_core::templates::Run> {
  using T = vindrel_core::templates::Run;
  static constexpr std::string_view name = "Run";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("template_id", &T::template_id),
      field("name", &T::name),
      field("run_date", &T::run_date),
      field("finished_at", &T::finished_at),
  };
};

// In the sample row, 22 Sep and the trip's name come from run, while 9 and 15 are done and total.
// The two counts travel beside the run, so a history row needs no list of items.
template <>
struct Record<vindrel_core::templates::RunSummary> {
  using T = vindrel_core::templates::RunSummary;
  static constexpr std::string_view name = "RunSummary";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = " Строка истории прогонов: «22 сен · Поездка в Пекин · 9 / 15 · в процессе».";
  static constexpr auto fields = std::tuple{
      field("run", &T::run),
      field("done", &T::done),
      field("total", &T::total),
  };
};

// These five keys also occur in TemplateSummary, but there items and runs are the numbers of a
// list row. The two records are not interchangeable, although their keys overlap.
template <>
struct Record<vindrel_core::templates::TemplateView> {
  using T = vindrel_core::templates::TemplateView;
  static constexpr std::string_view name = "TemplateView";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = " Шаблон целиком: то, чем рисуется правая часть экрана.";
  static constexpr auto fields = std::tuple{
      field("template", &T::template_),
      field("sections", &T::sections),
      field("items", &T::items),
      field("runs", &T::runs),
      field("updated_at", &T::updated_at),
  };
};

// There is no section id here: section_title is a copy, so the items of a run can be grouped under
// headings without the template's sections.
template <>
struct Record<vindrel_core::templates::RunItem> {
  using T = vindrel_core::templates::RunItem;
  static constexpr std::string_view name = "RunItem";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = "";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("section_title", &T::section_title, " Название секции копией; `None` — пункт вне секций."),
      field("text", &T::text),
      field("checked", &T::checked),
      field("is_extra", &T::is_extra, " Пункт есть только в этом прогоне, в шаблоне его нет."),
      field("sort_key", &T::sort_key),
  };
};

// Because template_name outlives the template, a name being present does not prove that the
// template still exists. A page has to ask template_alive before it offers the link.
template <>
struct Record<vindrel_core::templates::RunView> {
  using T = vindrel_core::templates::RunView;
  static constexpr std::string_view name = "RunView";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = " Прогон целиком.";
  static constexpr auto fields = std::tuple{
      field("run", &T::run),
      field("template_name", &T::template_name,
            " Название шаблона, из которого прогон вырос. Остаётся и после его удаления:\n прогон помнит, откуда он."),
      field("template_alive", &T::template_alive, " Шаблон ещё существует — на него можно перейти по ссылке в шапке."),
      field("items", &T::items),
      field("done", &T::done),
      field("total", &T::total),
  };
};

// Only name, description and color can be changed through a patch; id and sort_key have no entry
// here, so the JSON form offers no way to set them.
template <>
struct Record<vindrel_core::templates::TemplatePatch> {
  using T = vindrel_core::templates::TemplatePatch;
  // A patch such as {"name":"X"} says nothing about description or color, and both then stay as
  // stored. Absence must therefore remain distinct from null for the clearable fields.
  static constexpr bool defaults = true;
  static constexpr std::string_view name = "TemplatePatch";
  static constexpr std::string_view module = "vindrel_core::templates";
  static constexpr std::string_view doc = " Что меняем у шаблона. `None` — не трогать, `Some(None)` — стереть.";
  // A clearable field given as null is cleared; left out, it keeps what is stored.
  static constexpr auto fields = std::tuple{
      field("name", &T::name),
      field("description", &T::description),
      field("color", &T::color),
  };
};

}  // namespace quembly_lib::json
