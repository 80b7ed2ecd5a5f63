// Test helpers of the templates module: a Core with a way to lay out templates, sections,
// items, runs and run items by statement, and a fingerprint of everything a refused call
// must leave as it was.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "storage/storage_testing.hpp"
#include "templates/templates.hpp"

namespace vindrel_core::templates {

// Records print as their fields when an expectation fails.
inline void PrintTo(const TemplateItem& i, std::ostream* os) {
  *os << fmt::format("TemplateItem{{{}, {}, {}, {}}}", i.id, i.section_id.value_or("-"), i.text, i.sort_key);
}
inline void PrintTo(const RunItem& i, std::ostream* os) {
  *os << fmt::format("RunItem{{{}, {}, {}, checked {}, extra {}, {}}}", i.id, i.section_title.value_or("-"), i.text,
                     i.checked, i.is_extra, i.sort_key);
}
inline void PrintTo(const Run& r, std::ostream* os) {
  *os << fmt::format("Run{{{}, {}, {}, {}, {}}}", r.id, r.template_id, r.name.value_or("-"), r.run_date,
                     r.finished_at ? std::to_string(*r.finished_at) : "-");
}
inline void PrintTo(const Template& t, std::ostream* os) {
  *os << fmt::format("Template{{{}, {}, {}, {}, {}}}", t.id, t.name, t.description.value_or("-"),
                     t.color.value_or("-"), t.sort_key);
}

}  // namespace vindrel_core::templates

namespace vindrel_core::templates::testing {

struct TemplateFixture : vindrel_core::testing::CoreFixture {
  TemplateFixture() : CoreFixture(Where::Folder) {}

  void template_row(std::string_view id, std::string_view key = "V") {
    exec(fmt::format("INSERT INTO templates (id, name, sort_key, created_at, updated_at) "
                     "VALUES ('{}', 'Шаблон {}', '{}', 1, 1)",
                     id, id, key));
  }
  void section(std::string_view id, std::string_view template_id, std::string_view key = "V") {
    exec(fmt::format("INSERT INTO template_sections (id, template_id, title, sort_key, created_at, updated_at) "
                     "VALUES ('{}', '{}', 'Секция {}', '{}', 1, 1)",
                     id, template_id, id, key));
  }
  // An item outside sections when `section_id` is empty; its text is its id.
  void item(std::string_view id, std::string_view template_id, std::string_view section_id, std::string_view key) {
    exec(fmt::format("INSERT INTO template_items (id, template_id, section_id, text, sort_key, created_at, updated_at) "
                     "VALUES ('{}', '{}', {}, '{}', '{}', 1, 1)",
                     id, template_id, section_id.empty() ? "NULL" : fmt::format("'{}'", section_id), id, key));
  }
  void run(std::string_view id, std::string_view template_id, std::string_view day = "2024-05-01",
           std::int64_t created_at = 1) {
    exec(fmt::format("INSERT INTO template_runs (id, template_id, run_date, created_at, updated_at) "
                     "VALUES ('{}', '{}', '{}', {}, 1)",
                     id, template_id, day, created_at));
  }
  // A run item whose text is its id; `title` empty means outside sections.
  void run_item(std::string_view id, std::string_view run_id, std::string_view key, std::string_view title = "",
                bool checked = false, bool extra = false) {
    exec(fmt::format("INSERT INTO run_items (id, run_id, section_title, text, checked, is_extra, sort_key, created_at, "
                     "updated_at) VALUES ('{}', '{}', {}, '{}', {}, {}, '{}', 1, 1)",
                     id, run_id, title.empty() ? "NULL" : fmt::format("'{}'", title), id, checked ? 1 : 0,
                     extra ? 1 : 0, key));
  }
  void remove(std::string_view table, std::string_view id) {
    exec(fmt::format("UPDATE {} SET deleted_at = 5 WHERE id = '{}'", table, id));
  }
  std::string live(std::string_view table, std::string_view id) {
    return text(fmt::format("SELECT CASE WHEN deleted_at IS NULL THEN 'live' ELSE 'removed' END FROM {} WHERE id = '{}'",
                            table, id));
  }
  // Every row of the five tables, the undo label and the step count.
  std::string state() {
    auto rows = [&](std::string_view table, std::string_view columns) {
      return text(fmt::format("SELECT coalesce(group_concat(r, char(10)), '') FROM (SELECT {} AS r FROM {} ORDER BY r)",
                              columns, table));
    };
    const std::string sync = "updated_at || '|' || coalesce(deleted_at, '-') || '|' || dirty";
    return rows("templates", "id || '|' || name || '|' || coalesce(description, '-') || '|' || "
                             "coalesce(color, '-') || '|' || sort_key || '|' || " + sync) + "\n" +
           rows("template_sections", "id || '|' || template_id || '|' || title || '|' || sort_key || '|' || " + sync) +
           "\n" +
           rows("template_items", "id || '|' || template_id || '|' || coalesce(section_id, '-') || '|' || text || "
                                  "'|' || sort_key || '|' || " + sync) + "\n" +
           rows("template_runs", "id || '|' || template_id || '|' || coalesce(name, '-') || '|' || run_date || '|' || "
                                 "coalesce(finished_at, '-') || '|' || " + sync) + "\n" +
           rows("run_items", "id || '|' || run_id || '|' || coalesce(section_title, '-') || '|' || text || '|' || "
                             "checked || is_extra || '|' || sort_key || '|' || " + sync) + "\n" +
           last_label().value_or("-") + fmt::format(" {}", steps());
  }
  // Runs a call that must be refused with `text` and checks that nothing changed: no
  // row, no undo step, no change announced.
  template <class F>
  void expect_refused(F&& call, std::string_view text, std::string_view what = "") {
    const std::string before = state();
    const std::size_t notices_before = notices.size();
    auto result = call();
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().message(), fmt::format("неверные данные: {}", text)) << what;
    EXPECT_EQ(state(), before) << what;
    EXPECT_EQ(notices.size(), notices_before) << what;
  }
};

inline std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace vindrel_core::templates::testing
