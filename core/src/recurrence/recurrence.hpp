// Recurrence: a repeating task is one task row plus one rule (RRULE text and IANA zone);
// occurrences are never stored. Every read expands the rule afresh from the task's own
// start, applies the per-date exceptions (`occurrence_overrides`) and statuses
// (`occurrence_status`), and throws the result away.
//
// Row-level functions take a connection the caller holds under the Core connection lock;
// the operations on a Core lock it themselves, and the writing ones run one transaction
// and record one undo step. Expansion work is bounded (see rrule::Rule).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/error.hpp"
#include "storage/history.hpp"
#include "recurrence/rrule.hpp"
#include "storage/sql.hpp"
#include "tasks/tasks.hpp"

namespace vindrel_core::db {
class Core;
}

namespace vindrel_core::recurrence {

// At most this many rule starts are taken from one expansion.
inline constexpr std::size_t kMaxStarts = 1000;
// "next_occurrence" looks this far ahead: 366 days.
inline constexpr std::int64_t kNextOccurrenceHorizonMs = 31'622'400'000;

struct Recurrence {
  std::string task_id;
  std::string rrule;     // as set, without "RRULE:" and without DTSTART
  std::string timezone;  // IANA name, as set
  bool operator==(const Recurrence&) const = default;
};

// When one occurrence lies. JSON: {"kind":"timed","start_at":…,"end_at":…} or
// {"kind":"allDay","start_date":…,"end_date":…}.
struct OccurrenceTime {
  struct Timed {  // no member initialisers: the variant must see it default-constructible
    std::int64_t start_at;
    std::int64_t end_at;
    bool operator==(const Timed&) const = default;
  };
  struct AllDay {
    std::string start_date;  // first day, included
    std::string end_date;    // last day, included
    bool operator==(const AllDay&) const = default;
  };
  std::variant<Timed, AllDay> value;

  OccurrenceTime() = default;
  OccurrenceTime(Timed v) : value(v) {}
  OccurrenceTime(AllDay v) : value(std::move(v)) {}
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  // "timed" or "allDay".
  std::string_view kind_name() const;
  bool operator==(const OccurrenceTime&) const = default;
};

struct Occurrence {
  std::string task_id;
  std::string date;  // the rule's own local date of the start: the key of exceptions and status
  std::string title;
  OccurrenceTime time;
  tasks::TaskStatus status = tasks::TaskStatus::Open;
  std::optional<std::int64_t> completed_at;
  bool overridden = false;  // an exception other than a skip exists for the date
  bool operator==(const Occurrence&) const = default;
};

// What one exception changes; an empty field takes the rule's value.
struct OccurrencePatch {
  std::optional<std::string> title;
  std::optional<std::int64_t> start_at;
  std::optional<std::int64_t> end_at;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  bool empty() const { return !title && !start_at && !end_at && !start_date && !end_date; }
  bool operator==(const OccurrencePatch&) const = default;
};

struct OverrideRow {
  std::string occurrence_date;
  std::string kind;  // "skip", "move" or "edit"
  std::optional<std::string> patch;
};

struct StatusRow {
  std::string occurrence_date;
  tasks::TaskStatus status = tasks::TaskStatus::Open;
  std::optional<std::int64_t> completed_at;
};

// ---- Texts and values.

// "YYYY-MM-DD", else Invalid "дата должна быть в виде ГГГГ-ММ-ДД, а не {}".
Result<rrule::CivilDate> parse_date(std::string_view text);
// The zone with exactly this name, else Invalid "неизвестный часовой пояс: {}".
Result<const rrule::Zone*> parse_zone(std::string_view name);
// The instant (ms) at which the day begins in the zone: local midnight; the earlier
// instant when midnight repeats; 01:00 when midnight is skipped; otherwise Invalid
// "в этот день в этом поясе такого времени нет".
Result<std::int64_t> local_instant(std::string_view date, const rrule::Zone& zone);
// The rule start (ms): an Interval's start_at, an AllDay's first day by local_instant;
// other schedules fail "у повторяющейся задачи должно быть начало: …".
Result<std::int64_t> check_has_start(const tasks::Task& task, const rrule::Zone& zone);
Result<rrule::Rule> parse_rule(std::string_view text, const rrule::Zone& zone, std::int64_t start_ms);
// A JSON number argument as signed 64-bit: truncated toward zero, saturating, NaN → 0.
std::int64_t ms_from_number(double value);

// The patch stored in `occurrence_overrides.patch`; Invalid "правка вхождения испорчена: {}"
// for any text that is not such a patch (not JSON, not UTF-8, a key twice, a wrong
// type). Never throws.
Result<OccurrencePatch> parse_patch(std::string_view json_text);
// Compact JSON with all five keys in order, empty fields as null: the stored form, and
// the form the pages read and write (the commands' record of OccurrencePatch uses it).
std::string patch_json(const OccurrencePatch& patch);

// The text split at ";" without empty parts and parts whose key (before "=", trimmed,
// ASCII upper case) is in `keys`; the other parts stay exactly as they were.
std::string rule_parts_without_end(std::string_view rule, std::span<const std::string_view> keys);
// The rule without UNTIL and COUNT, then ";UNTIL=" and the instant in UTC.
std::string end_rule_at(std::string_view rule, std::int64_t instant_ms);

// ---- Row level (caller holds the connection).

Result<std::optional<Recurrence>> get_recurrence(sql::Connection& conn, std::string_view task_id);
Result<std::vector<OverrideRow>> load_overrides(sql::Connection& conn, std::string_view task_id);
Result<std::vector<StatusRow>> load_statuses(sql::Connection& conn, std::string_view task_id);
// The id of the first row of `table` matching `condition` with ?1 = task_id and, when
// given, ?2 = date. Table and condition are the callers' fixed texts, never input.
Result<std::optional<std::string>> select_ids(sql::Connection& conn, std::string_view table, std::string_view condition,
                                              std::string_view task_id, std::optional<std::string_view> date = {});
// Exception and status rows (soft-deleted too) of the task dated `date` or later.
Result<std::vector<history::RowRef>> exception_ids_from(sql::Connection& conn, std::string_view task_id,
                                                        std::string_view date);
// The occurrences of one task that touch [from_ms, to_ms], in rule order. A rule the
// engine cannot walk to the window within its budget (COUNT, far from the start) fails
// with rrule::kTooManyBefore rather than answering an empty list.
Result<std::vector<Occurrence>> expand_occurrences(sql::Connection& conn, std::string_view task_id, std::int64_t from_ms,
                                                   std::int64_t to_ms, bool first_only);
// The same for a live task and its live rule as the caller has read them.
Result<std::vector<Occurrence>> expand_series(sql::Connection& conn, const tasks::Task& task, const Recurrence& rule,
                                              std::int64_t from_ms, std::int64_t to_ms, bool first_only);
// How long each occurrence lasts: an Interval's length, an AllDay's days in whole days;
// other schedules fail like check_has_start.
Result<std::int64_t> occurrence_duration_ms(const tasks::Task& task);
// Builds the task that carries a split-off series and inserts it. `next_sibling_key` is
// the key of the task after the old one, if any; the new key lies strictly between.
Result<tasks::Task> split_off_task(sql::Connection& conn, std::string new_id, const tasks::Task& old,
                                   const OccurrencePatch& patch, std::int64_t cut_start_ms, const rrule::Zone& zone,
                                   const std::optional<std::string>& next_sibling_key);

// ---- Operations (commands).

// "recurrence": the live rule or none (also for an unknown id).
Result<std::optional<Recurrence>> recurrence(db::Core& core, std::string_view task_id);
// "task_set_recurrence": undo step "Повторение задачи"; answers the arguments unchanged.
Result<Recurrence> set_recurrence(db::Core& core, std::string_view task_id, std::string_view rrule,
                                  std::string_view timezone);
// "task_clear_recurrence": retires the rule, exceptions and statuses; "Снятие повторения".
Status clear_recurrence(db::Core& core, std::string_view task_id);

// "task_occurrences": one task; its expansion errors are reported.
Result<std::vector<Occurrence>> task_occurrences(db::Core& core, std::string_view task_id, std::int64_t from_ms,
                                                 std::int64_t to_ms);
// "occurrences_in_window": every repeating task; a series that cannot be expanded is
// left out, the others still answer. Sorted by (timed start or 0, date).
Result<std::vector<Occurrence>> occurrences_in_window(db::Core& core, std::int64_t from_ms, std::int64_t to_ms);
// "next_occurrence": the first occurrence touching the 366 days from from_ms.
Result<std::optional<Occurrence>> next_occurrence(db::Core& core, std::string_view task_id, std::int64_t from_ms);

// One exception upsert in its own transaction; "Пропуск вхождения" for a skip, else
// "Правка вхождения".
Status write_override(db::Core& core, std::string_view task_id, std::string_view date, std::string_view kind,
                      const std::optional<std::string>& patch);
// "occurrence_skip".
Status skip_occurrence(db::Core& core, std::string_view task_id, std::string_view date);
// "occurrence_edit": "move" without a title, "edit" with one. The patch is checked as the
// expansion would read it (dates in shape, start not after end) before it is stored.
Status edit_occurrence(db::Core& core, std::string_view task_id, std::string_view date, const OccurrencePatch& patch);
// "occurrence_restore": retires the exception; the status stays. "Возврат вхождения".
Status restore_occurrence(db::Core& core, std::string_view task_id, std::string_view date);
// "occurrence_set_status": "Отметка вхождения".
Status set_occurrence_status(db::Core& core, std::string_view task_id, std::string_view date,
                             tasks::TaskStatus status);
// "recurrence_split": cuts the series at the occurrence of `from_date`; answers the new
// task. Undo step "Правка серии".
Result<tasks::Task> split_recurrence(db::Core& core, std::string_view task_id, std::string_view from_date,
                                     const OccurrencePatch& patch);

}  // namespace vindrel_core::recurrence
