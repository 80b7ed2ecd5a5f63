/*
 * Turns a task's stored repetition rule into concrete occurrences and carries out the commands
 * that change a series. A read goes from the rule row through the parsed rule to its starts near
 * the window; each start is named by its local date in the rule's zone, and that date finds the
 * override and the status belonging to it. The writes run inside db::write_step: they announce the
 * rows to the recorder, write them and set the label of the undo step. Rows are marked deleted
 * rather than removed, so a later write under the same key revives the old row with its id.
 */
#include "recurrence/recurrence.hpp"

#include <algorithm>
#include <cmath>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "recurrence/series_span.hpp"
#include "storage/db.hpp"
#include "storage/json_text.hpp"
#include "text/text.hpp"
#include "time/zones.hpp"

namespace vindrel_core::recurrence {

using rrule::add_sat;
using rrule::sub_sat;

namespace {

// A nominal day of 24 hours. It serves for durations and search margins; where the exact end of a
// local day matters, the code asks local_instant for the start of the next day, because a day with
// a clock change is shorter or longer.
constexpr std::int64_t kDayMs = 86'400'000;
constexpr std::string_view kNoStart = "у повторяющейся задачи должно быть начало: интервал или режим «весь день»";
constexpr std::string_view kNoSuchTime = "в этот день в этом поясе такого времени нет";
// Shared by edit_occurrence, check_patch_fits and expand_series, so the same mistake reads the
// same whether it is caught before the write or while expanding.
constexpr std::string_view kStartAfterEnd = "у вхождения «с» позже «до»";

std::string bad_date(std::string_view text) {
  return "дата должна быть в виде ГГГГ-ММ-ДД, а не " + text::debug_quote(text);
}

// Goes through the day number, so month and year ends carry over: 2024-02-28 plus 1 is 2024-02-29,
// plus 2 is 2024-03-01.
std::string day_after(const rrule::CivilDate& day, std::int64_t days = 1) {
  return rrule::format_civil(rrule::civil_from_days(rrule::days_from_civil(day) + days));
}

// Only rule-level failures (Invalid) mark one series as unexpandable; a database
// failure still fails the whole read.
bool series_fault(const CoreError& error) { return error.kind() == CoreError::Kind::Invalid; }

// Every series command leaves its own undo step, even one that changed no row (clearing
// a rule the task does not have, restoring an occurrence never changed); such a step
// notifies nothing.
constexpr db::EmptyStep kSeriesStep = db::EmptyStep::Record;

// The duration of one occurrence and, for all-day tasks, the span in days.
struct Span {
  // End minus start for a timed task; for an all-day task the number of days covered times 24
  // hours.
  std::int64_t duration_ms = 0;
  // Last day minus first day, so 0 for a single day. Stays 0 for timed tasks.
  std::int64_t days = 0;
};

// For all-day dates 2024-03-01 to 2024-03-03 the difference is 2 days and the duration 3 ×
// 86,400,000 = 259,200,000 ms. An end date before the start date counts as a single day, because
// the difference is held at 0 or above. A task with neither an interval nor all-day dates is
// refused.
Result<Span> task_span(const tasks::Task& task) {
  if (auto interval = task.schedule.get_if<tasks::Schedule::Interval>()) {
    return Span{sub_sat(interval->end_at, interval->start_at), 0};
  }
  if (auto all_day = task.schedule.get_if<tasks::Schedule::AllDay>()) {
    VC_TRY_ASSIGN(auto last, parse_date(all_day->end_date));
    VC_TRY_ASSIGN(auto first, parse_date(all_day->start_date));
    std::int64_t days = std::max<std::int64_t>(0, rrule::days_from_civil(last) - rrule::days_from_civil(first));
    return Span{(days + 1) * kDayMs, days};
  }
  return fail_invalid(std::string(kNoStart));
}

// The first start the rule generates on `date` (its local date in the zone), or none.
Result<std::optional<std::int64_t>> start_on_date(const rrule::Rule& rule, std::string_view date,
                                                  const rrule::Zone& zone) {
  VC_TRY_ASSIGN(auto day, parse_date(date));
  VC_TRY_ASSIGN(std::int64_t begin, local_instant(date, zone));
  // The search ends where the next day begins; a day whose beginning cannot be found
  // (both midnight and 01:00 missing) is searched for two days instead of failing.
  auto next = local_instant(day_after(day), zone);
  std::int64_t end = next ? *next : add_sat(begin, 2 * kDayMs);
  // The search begins a second before the day. Whatever that or the two-day fallback lets in from
  // a neighbouring day is dropped by the comparison of local dates below.
  VC_TRY_ASSIGN(auto starts, rule.starts_reaching(sub_sat(begin, 1000), end, kMaxStarts));
  for (std::int64_t start : starts) {
    if (rrule::local_date(start, zone) == day) return std::optional<std::int64_t>(start);
  }
  // A date without a start is an ordinary answer, not an error: split_recurrence turns it into a
  // refusal, check_patch_fits lets the edit pass.
  return std::optional<std::int64_t>();
}

// The query must take the id as its only parameter and select the ids to be read.
Result<std::vector<std::string>> read_texts(sql::Connection& conn, const std::string& query, std::string_view id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached(query));
  VC_TRY(stmt.bind_all(id));
  return db::read_ids(stmt);
}

}  // namespace

// ---- Texts and values.

std::string_view OccurrenceTime::kind_name() const { return is<Timed>() ? "timed" : "allDay"; }

// Accepts the lax form, such as 2024-6-1. That is enough for calculating, but not for text
// compared with stored keys: split_recurrence rewrites the date first, and edit_occurrence asks
// for the strict form in a patch.
Result<rrule::CivilDate> parse_date(std::string_view text) {
  auto ymd = zones::parse_date_lax(text);
  if (!ymd) return fail_invalid(bad_date(text));
  return rrule::CivilDate{static_cast<int>(ymd->year()), static_cast<unsigned>(ymd->month()),
                          static_cast<unsigned>(ymd->day())};
}

// Turns the null of an unknown name into an Invalid error, so on success the pointer is never null
// and callers use it without a check.
Result<const rrule::Zone*> parse_zone(std::string_view name) {
  const rrule::Zone* zone = rrule::Zone::find(name);
  if (zone == nullptr) return fail_invalid(fmt::format("неизвестный часовой пояс: {}", name));
  return zone;
}

// The instant in milliseconds at which the date begins in the zone. It fails when the zone has no
// usable beginning for that day, so callers must be ready for an error even with a well-formed
// date.
Result<std::int64_t> local_instant(std::string_view date, const rrule::Zone& zone) {
  VC_TRY_ASSIGN(auto day, parse_date(date));
  date::year_month_day ymd{date::year{static_cast<int>(day.year)}, date::month{day.month}, date::day{day.day}};
  auto start = zones::day_start(zone, ymd);
  if (!start) return fail_invalid(std::string(kNoSuchTime));
  return start->time_since_epoch().count();
}

// Gives the instant the rule is anchored to: the start of the interval, or the beginning of the
// first all-day date in the rule's zone. The same all-day task therefore has a different anchor in
// another zone.
Result<std::int64_t> check_has_start(const tasks::Task& task, const rrule::Zone& zone) {
  if (auto interval = task.schedule.get_if<tasks::Schedule::Interval>()) return interval->start_at;
  if (auto all_day = task.schedule.get_if<tasks::Schedule::AllDay>()) return local_instant(all_day->start_date, zone);
  return fail_invalid(std::string(kNoStart));
}

// The commands that store a rule and the expansion that reads it both come through here with the
// same start mode, so a rule accepted on writing is read by the same terms later.
Result<rrule::Rule> parse_rule(std::string_view text, const rrule::Zone& zone, std::int64_t start_ms) {
  return rrule::Rule::parse(text, zone, start_ms, rrule::Rule::Start::Counts);
}

// Converting a double outside the range of int64 is undefined in C++, so such values are caught
// before the cast. NaN gives 0, 1.9 gives 1 and -1.9 gives -1.
std::int64_t ms_from_number(double value) {
  if (std::isnan(value)) return 0;
  // As a double this literal rounds up to 2^63, which no longer fits, so the comparison has to
  // include equality.
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

namespace {

constexpr std::string_view kBrokenPatch = "правка вхождения испорчена: ";

// The five keys of a stored patch, in the order they are checked and written.
enum PatchKey : std::size_t { kTitle, kStartAt, kEndAt, kStartDate, kEndDate, kPatchKeys };
// Indexed by PatchKey, so the two orders must stay the same. kPatchKeys is the number of keys and
// also stands for "none of ours" in the reader.
constexpr std::string_view kPatchKeyNames[kPatchKeys] = {"title", "startAt", "endAt", "startDate", "endDate"};

// What the top level of a stored patch held under one of its keys.
struct StoredField {
  // Whole numbers come in two kinds because nlohmann reports those without a minus as unsigned and
  // negative ones as signed. Other covers booleans, fractions, objects and arrays, none of which a
  // patch field accepts.
  enum class Kind { Absent, Null, String, Unsigned, Signed, Other } kind = Kind::Absent;
  std::string text;
  std::uint64_t unsigned_value = 0;
  std::int64_t signed_value = 0;
};

// Reads a stored patch from nlohmann's events without building a document and without
// exceptions: the values of the five keys at the top level, the first of them given
// twice, and the reader's message when the text is not JSON (invalid UTF-8 and lone
// surrogates included). A later entry under a key replaces an earlier one.
class PatchReader {
 public:
  using Json = nlohmann::json;

  // The names and signatures from here to parse_error are those nlohmann's sax_parse calls;
  // returning true lets the parse go on. Wrong kinds are only noted here, and finish decides
  // whether they matter.
  bool null() { return value({StoredField::Kind::Null}); }
  bool boolean(bool) { return value({StoredField::Kind::Other}); }
  bool number_integer(std::int64_t v) { return value({StoredField::Kind::Signed, {}, 0, v}); }
  bool number_unsigned(std::uint64_t v) { return value({StoredField::Kind::Unsigned, {}, v, 0}); }
  // Numbers written with a fraction or an exponent arrive here, and so do whole numbers too large
  // for 64 bits. For startAt or endAt they are refused as not being whole numbers.
  bool number_float(double, const std::string&) { return value({StoredField::Kind::Other}); }
  bool string(std::string& v) { return value({StoredField::Kind::String, std::move(v), 0, 0}); }
  bool binary(Json::binary_t&) { return value({StoredField::Kind::Other}); }
  // The object is noted as a value before the depth grows, so it counts for the key it stands
  // under. In {"title":{"a":1}} title becomes Other, and the 1 at depth 2 is ignored. For the root
  // itself the depth is still 0, so nothing is noted.
  bool start_object(std::size_t) {
    if (depth_ == 0) root_is_object_ = true;
    value({StoredField::Kind::Other});
    ++depth_;
    return true;
  }
  // A root array leaves root_is_object_ false, so even objects inside it, whose keys would
  // otherwise be read, give no fields.
  bool start_array(std::size_t) {
    value({StoredField::Kind::Other});
    ++depth_;
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& name) {
    // Keys of nested objects are passed over. They must not change current_ or count as a
    // repetition of a top-level key of the same name.
    if (depth_ != 1 || !root_is_object_) return true;
    // Forgets the previous key first; otherwise the value of an unknown key would be stored under
    // the last known one.
    current_ = kPatchKeys;
    for (std::size_t i = 0; i < kPatchKeys; ++i) {
      if (kPatchKeyNames[i] == name) current_ = i;
    }
    if (current_ < kPatchKeys) {
      // Keeps the first repeated key for the message. The test is whether the optional is filled,
      // so a repeated title, whose index is 0, is kept as well.
      if (seen_[current_] && !duplicate_) duplicate_ = current_;
      seen_[current_] = true;
    }
    return true;
  }
  // Returning false ends the parse, and sax_parse then returns false too; the message waits in
  // error_ for finish.
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) {
    error_ = error.what();
    return false;
  }

  // Call once, after sax_parse, with its return value: the collected fields are complete only when
  // the parse succeeded.
  Result<OccurrencePatch> finish(bool parsed) const;

 private:
  bool close() {
    --depth_;
    return true;
  }
  // A value that begins at the current depth; only those directly under a top-level key count.
  bool value(StoredField field) {
    if (depth_ == 1 && root_is_object_ && current_ < kPatchKeys) fields_[current_] = std::move(field);
    return true;
  }

  // 0 outside the root, 1 directly inside it. Each start of an object or array is matched by
  // close.
  int depth_ = 0;
  bool root_is_object_ = false;
  std::size_t current_ = kPatchKeys;
  std::array<bool, kPatchKeys> seen_{};
  std::optional<std::size_t> duplicate_;
  std::array<StoredField, kPatchKeys> fields_;
  std::string error_;
};

Result<OccurrencePatch> PatchReader::finish(bool parsed) const {
  auto broken = [](std::string detail) { return fail_invalid(std::string(kBrokenPatch) + detail); };
  // Goes first, because after a syntax error the fields may be half filled. Then come repeated
  // keys, the kind of the root and last the single fields.
  if (!parsed) return broken(error_);
  if (duplicate_) return broken(fmt::format("ключ «{}» дважды", kPatchKeyNames[*duplicate_]));
  if (!root_is_object_) return broken("ожидался объект");
  using Kind = StoredField::Kind;
  // An absent key and a null both leave the field unset. patch_json writes null for unset fields,
  // so what it wrote reads back as the same patch.
  auto text = [&](PatchKey key, std::optional<std::string>& out) -> Status {
    const StoredField& f = fields_[key];
    if (f.kind == Kind::Absent || f.kind == Kind::Null) return {};
    if (f.kind != Kind::String) return broken(fmt::format("«{}» должно быть строкой", kPatchKeyNames[key]));
    out = f.text;
    return {};
  };
  auto integer = [&](PatchKey key, std::optional<std::int64_t>& out) -> Status {
    const StoredField& f = fields_[key];
    if (f.kind == Kind::Absent || f.kind == Kind::Null) return {};
    if (f.kind == Kind::Unsigned) {
      // An unsigned value may be above what int64 holds: 9223372036854775808 is one too many and
      // is refused instead of wrapping to a negative time.
      if (f.unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) {
        return broken(fmt::format("«{}» вне 64-битного диапазона", kPatchKeyNames[key]));
      }
      out = static_cast<std::int64_t>(f.unsigned_value);
      return {};
    }
    if (f.kind != Kind::Signed) return broken(fmt::format("«{}» должно быть целым числом", kPatchKeyNames[key]));
    out = f.signed_value;
    return {};
  };
  OccurrencePatch patch;
  // The fields are read in the order of the keys, so with several wrong ones the first in that
  // order is reported.
  VC_TRY(text(kTitle, patch.title));
  VC_TRY(integer(kStartAt, patch.start_at));
  VC_TRY(integer(kEndAt, patch.end_at));
  VC_TRY(text(kStartDate, patch.start_date));
  VC_TRY(text(kEndDate, patch.end_date));
  return patch;
}

}  // namespace

// sax_parse is strict by default, so anything but blanks after the closing brace is a syntax error
// as well.
Result<OccurrencePatch> parse_patch(std::string_view json_text) {
  PatchReader reader;
  const bool parsed = nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &reader);
  return reader.finish(parsed);
}

std::string patch_json(const OccurrencePatch& patch) {
  // Built by hand to keep the key order fixed.
  auto text = [](const std::optional<std::string>& v) { return v ? json_text::quote(*v) : std::string("null"); };
  auto integer = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("null"); };
  // Double braces are fmt's escape for a single one. A patch with only the title X gives
  // {"title":"X","startAt":null,"endAt":null,"startDate":null,"endDate":null}.
  return fmt::format(R"({{"title":{},"startAt":{},"endAt":{},"startDate":{},"endDate":{}}})", text(patch.title),
                     integer(patch.start_at), integer(patch.end_at), text(patch.start_date), text(patch.end_date));
}

// Drops the parts of a rule whose key is in `keys` and joins the others with semicolons, their
// text unchanged. "FREQ=DAILY;count=5;;INTERVAL=2" without COUNT gives "FREQ=DAILY;INTERVAL=2".
// The keys must be passed in capitals, since the key of a part is raised to capitals before it is
// compared.
std::string rule_parts_without_end(std::string_view rule, std::span<const std::string_view> keys) {
  std::string out;
  bool first = true;
  std::size_t begin = 0;
  // The last part has no semicolon after it: semi becomes the size, begin goes one past it and the
  // loop ends. With <= an empty rule takes one pass, whose blank part is skipped.
  while (begin <= rule.size()) {
    std::size_t semi = rule.find(';', begin);
    if (semi == std::string_view::npos) semi = rule.size();
    std::string_view part = rule.substr(begin, semi - begin);
    begin = semi + 1;
    auto not_space = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v'; };
    if (std::none_of(part.begin(), part.end(), not_space)) continue;
    // A part without "=" is taken whole as its key, because substr with npos reaches to the end.
    std::string_view raw_key = part.substr(0, part.find('='));
    auto from = std::find_if(raw_key.begin(), raw_key.end(), not_space);
    auto to = std::find_if(raw_key.rbegin(), raw_key.rend(), not_space).base();
    std::string key;
    // For a blank key, as in " =5", `from` is the end and `to` the beginning, so the loop must
    // compare with < and not with !=. The cast to unsigned char is needed because toupper is
    // undefined for negative values.
    for (auto it = from; it < to; ++it) key += static_cast<char>(std::toupper(static_cast<unsigned char>(*it)));
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    if (!first) out += ';';
    out += part;
    first = false;
  }
  return out;
}

// COUNT goes as well as the old UNTIL, since iCalendar does not allow both in one rule.
// "FREQ=DAILY;COUNT=10" becomes "FREQ=DAILY;UNTIL=" followed by the instant in UTC.
std::string end_rule_at(std::string_view rule, std::int64_t instant_ms) {
  static constexpr std::string_view kEnds[] = {"UNTIL", "COUNT"};
  return rule_parts_without_end(rule, kEnds) + ";UNTIL=" + rrule::format_utc_basic(instant_ms);
}

// ---- Row level.

Result<std::optional<Recurrence>> get_recurrence(sql::Connection& conn, std::string_view task_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT task_id, rrule, timezone FROM recurrences WHERE task_id = ?1 AND "
                                       "deleted_at IS NULL"));
  VC_TRY(stmt.bind_all(task_id));
  VC_TRY_ASSIGN(bool row, stmt.step());
  // A rule that is marked deleted looks the same as none at all: an empty optional, not an error.
  if (!row) return std::optional<Recurrence>();
  Recurrence out;
  VC_TRY_ASSIGN(out.task_id, stmt.column_text(0));
  VC_TRY_ASSIGN(out.rrule, stmt.column_text(1));
  VC_TRY_ASSIGN(out.timezone, stmt.column_text(2));
  return std::optional<Recurrence>(std::move(out));
}

// The patch stays text here. expand_series parses it later and never does so for a skip, so an
// unreadable patch on a skipped date does no harm.
Result<std::vector<OverrideRow>> load_overrides(sql::Connection& conn, std::string_view task_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT occurrence_date, kind, patch FROM occurrence_overrides WHERE task_id = "
                                       "?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind_all(task_id));
  std::vector<OverrideRow> out;
  while (true) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    OverrideRow r;
    VC_TRY_ASSIGN(r.occurrence_date, stmt.column_text(0));
    VC_TRY_ASSIGN(r.kind, stmt.column_text(1));
    VC_TRY_ASSIGN(r.patch, stmt.column_opt_text(2));
    out.push_back(std::move(r));
  }
  return out;
}

Result<std::vector<StatusRow>> load_statuses(sql::Connection& conn, std::string_view task_id) {
  VC_TRY_ASSIGN(auto stmt, conn.cached("SELECT occurrence_date, status, completed_at FROM occurrence_status WHERE "
                                       "task_id = ?1 AND deleted_at IS NULL"));
  VC_TRY(stmt.bind_all(task_id));
  std::vector<StatusRow> out;
  while (true) {
    VC_TRY_ASSIGN(bool row, stmt.step());
    if (!row) break;
    StatusRow r;
    VC_TRY_ASSIGN(r.occurrence_date, stmt.column_text(0));
    VC_TRY_ASSIGN(std::string status, stmt.column_text(1));
    // A status name that cannot be parsed fails the whole load, not just this row.
    VC_TRY_ASSIGN(r.status, tasks::parse_status(status));
    r.completed_at = stmt.column_opt_int64(2);
    out.push_back(std::move(r));
  }
  return out;
}

// Gives one id, that of the first row found. The conditions used here do not look at deleted_at,
// and the upserts depend on that: the unique key also covers deleted rows, so a fresh id would be
// announced to the recorder while the conflict clause updated the old row under its own id.
Result<std::optional<std::string>> select_ids(sql::Connection& conn, std::string_view table, std::string_view condition,
                                              std::string_view task_id, std::optional<std::string_view> date) {
  // Both texts are fixed by the callers in this module.
  VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("SELECT id FROM {} WHERE {}", table, condition)));
  VC_TRY(stmt.bind(1, task_id));
  if (date) VC_TRY(stmt.bind(2, *date));
  VC_TRY_ASSIGN(bool row, stmt.step());
  if (!row) return std::optional<std::string>();
  VC_TRY_ASSIGN(std::string id, stmt.column_text(0));
  return std::optional<std::string>(std::move(id));
}

// Compares dates as text, which agrees with their order only in the form YYYY-MM-DD. Deleted rows
// are included, so the recorder may hear of rows that the later update leaves alone.
Result<std::vector<history::RowRef>> exception_ids_from(sql::Connection& conn, std::string_view task_id,
                                                        std::string_view date) {
  std::vector<history::RowRef> out;
  for (std::string_view table : {"occurrence_overrides", "occurrence_status"}) {
    VC_TRY_ASSIGN(auto stmt,
                  conn.cached(fmt::format("SELECT id FROM {} WHERE task_id = ?1 AND occurrence_date >= ?2", table)));
    VC_TRY(stmt.bind_all(task_id, date));
    VC_TRY_ASSIGN(auto ids, db::read_ids(stmt));
    for (auto& id : ids) out.emplace_back(std::move(id), std::string(table));
  }
  return out;
}

Result<std::vector<Occurrence>> expand_occurrences(sql::Connection& conn, std::string_view task_id, std::int64_t from_ms,
                                                   std::int64_t to_ms, bool first_only) {
  VC_TRY_ASSIGN(auto rule_row, get_recurrence(conn, task_id));
  // A task without a rule has no occurrences, which is not an error. The task is looked up only
  // after this, so an unknown id also gives an empty list.
  if (!rule_row) return std::vector<Occurrence>();
  VC_TRY_ASSIGN(auto task, tasks::task_not_found(conn, task_id));
  return expand_series(conn, task, *rule_row, from_ms, to_ms, first_only);
}

Result<std::int64_t> occurrence_duration_ms(const tasks::Task& task) {
  VC_TRY_ASSIGN(Span span, task_span(task));
  return span.duration_ms;
}

namespace {

// Whether an occurrence's edited time, read from its patch alone, meets the window. Only
// an edit that moves its start can take it away from its own date.
bool moved_into(const OccurrencePatch& patch, bool timed, const Span& span, std::int64_t from_ms, std::int64_t to_ms,
                const rrule::Zone& zone) {
  // Both ends of the window count as inside. With a start moved to 1000, a duration of 500 and a
  // window from 1200 to 2000, the end is 1500 and the occurrence meets the window though it begins
  // before it.
  if (timed) {
    if (!patch.start_at) return false;
    const std::int64_t ends = patch.end_at ? *patch.end_at : add_sat(*patch.start_at, span.duration_ms);
    return *patch.start_at <= to_ms && ends >= from_ms;
  }
  if (!patch.start_date) return false;
  auto begins = local_instant(*patch.start_date, zone);
  // Dates that cannot be read or placed in the zone answer "no" instead of failing, since this
  // only decides whether the occurrence is worth a closer look.
  if (!begins) return false;
  auto first = parse_date(*patch.start_date);
  if (!first) return false;
  auto last = parse_date(patch.end_date ? *patch.end_date : day_after(*first, span.days));
  if (!last) return false;
  auto after_last = local_instant(day_after(*last), zone);
  if (!after_last) return false;
  // The start of the following day less one millisecond is the last instant of the last day,
  // whatever the length of that day.
  return *begins <= to_ms && *after_last - 1 >= from_ms;
}

}  // namespace

// Reads in two passes: first the rule's starts around the window, then the edits that bring an
// occurrence in from a date outside that range. Without first_only the result is in that order,
// not sorted by time; occurrences_in_window sorts it. Any unreadable part that is needed fails the
// whole series.
Result<std::vector<Occurrence>> expand_series(sql::Connection& conn, const tasks::Task& task, const Recurrence& rule_row,
                                              std::int64_t from_ms, std::int64_t to_ms, bool first_only) {
  std::string_view task_id = task.id;
  VC_TRY_ASSIGN(const rrule::Zone* zone, parse_zone(rule_row.timezone));
  VC_TRY_ASSIGN(std::int64_t start, check_has_start(task, *zone));
  VC_TRY_ASSIGN(Span span, task_span(task));
  // An occurrence that began earlier may still be running when the window opens, so the search
  // goes back by one duration: for a window from 12:00 and a length of 3 hours, starts from 09:00
  // on are wanted.
  std::int64_t lower = rrule::calendar_or_now(sub_sat(from_ms, span.duration_ms));
  std::int64_t upper = rrule::calendar_or_now(to_ms);
  VC_TRY_ASSIGN(auto rule, parse_rule(rule_row.rrule, *zone, start));
  // A second of margin on both sides. It may bring in starts that do not belong; add_occurrence
  // makes the exact comparison with the window.
  VC_TRY_ASSIGN(auto starts, rule.starts_reaching(sub_sat(lower, 1000), add_sat(upper, 1000), kMaxStarts));
  VC_TRY_ASSIGN(auto overrides, load_overrides(conn, task_id));
  VC_TRY_ASSIGN(auto statuses, load_statuses(conn, task_id));
  bool timed = task.schedule.is<tasks::Schedule::Interval>();

  // Adds the occurrence of one rule start when it lies in the window, as edited; a
  // skipped one or one outside adds nothing.
  std::vector<Occurrence> out;
  // Holds the dates of skipped occurrences and of those outside the window too. The second pass
  // must not try them again, or an edited occurrence could appear twice.
  std::vector<std::string> dates_seen;
  auto add_occurrence = [&](std::int64_t generated) -> Status {
    // The key is the local date the rule gave, never the edited one. Overrides and statuses are
    // stored under it, so they still belong to an occurrence after it has been moved.
    rrule::CivilDate key_day = rrule::local_date(generated, *zone);
    std::string key = rrule::format_civil(key_day);
    dates_seen.push_back(key);
    auto exception = std::find_if(overrides.begin(), overrides.end(),
                                  [&](const OverrideRow& r) { return r.occurrence_date == key; });
    OccurrencePatch patch;
    bool overridden = false;
    if (exception != overrides.end()) {
      // Comes before the patch is parsed: a skip adds nothing, whatever its row holds.
      if (exception->kind == "skip") return {};
      overridden = true;
      if (exception->patch) {
        VC_TRY_ASSIGN(patch, parse_patch(*exception->patch));
      }
    }
    Occurrence occ;
    std::int64_t begins = 0, ends = 0;
    if (timed) {
      // Start and end are replaced one by one. For an occurrence from 10:00 to 11:00, a new start
      // of 14:00 keeps the hour and ends at 15:00, while a new end alone keeps the start at 10:00.
      begins = patch.start_at.value_or(generated);
      ends = patch.end_at ? *patch.end_at : add_sat(begins, span.duration_ms);
      // Edits are checked when written, but the task's duration can change afterwards. The error
      // is Invalid, so occurrences_in_window leaves out this series and goes on with the others.
      if (begins > ends) return fail_invalid(std::string(kStartAfterEnd));
      occ.time = OccurrenceTime::Timed{begins, ends};
    } else {
      std::string first = patch.start_date.value_or(key);
      std::string last = patch.end_date ? *patch.end_date : day_after(key_day, span.days);
      VC_TRY_ASSIGN(begins, local_instant(first, *zone));
      VC_TRY_ASSIGN(auto last_day, parse_date(last));
      VC_TRY_ASSIGN(std::int64_t after_last, local_instant(day_after(last_day), *zone));
      // Measured from the beginning of the next local day, so it is right on days of 23 or 25
      // hours too.
      ends = after_last - 1;
      occ.time = OccurrenceTime::AllDay{std::move(first), std::move(last)};
    }
    // Judged by the edited time: a start inside the window may have been moved out of it and is
    // dropped here. Touching either end of the window is enough.
    if (begins > to_ms || ends < from_ms) return {};
    auto status = std::find_if(statuses.begin(), statuses.end(),
                               [&](const StatusRow& r) { return r.occurrence_date == key; });
    if (status != statuses.end()) {
      occ.status = status->status;
      occ.completed_at = status->completed_at;
    }
    occ.task_id = task.id;
    occ.date = std::move(key);
    occ.title = patch.title.value_or(task.title);
    // True for any live override that is not a skip, even when its patch changes nothing.
    occ.overridden = overridden;
    out.push_back(std::move(occ));
    return {};
  };
  for (std::int64_t generated : starts) {
    VC_TRY(add_occurrence(generated));
    // Stops at the first rule start that adds something. Skipped starts and starts moved out of
    // the window do not end the walk.
    if (first_only && !out.empty()) return out;
  }
  // An occurrence moved into the window from a date far from it: its rule start lies
  // outside the starts read above, so it is looked up on its own date, and kept when the
  // rule still makes that date (an edit of a date the rule no longer has shows nowhere).
  for (const OverrideRow& row : overrides) {
    if (row.kind == "skip" || !row.patch) continue;
    // Dates met in the first pass have already been decided there, whatever the result was.
    if (std::find(dates_seen.begin(), dates_seen.end(), row.occurrence_date) != dates_seen.end()) continue;
    VC_TRY_ASSIGN(OccurrencePatch patch, parse_patch(*row.patch));
    // Tested from the patch alone before the rule is asked for the date, which spares a search for
    // each edit that has nothing to do with the window.
    if (!moved_into(patch, timed, span, from_ms, to_ms, *zone)) continue;
    VC_TRY_ASSIGN(auto day, parse_date(row.occurrence_date));
    VC_TRY_ASSIGN(std::int64_t day_begins, local_instant(row.occurrence_date, *zone));
    VC_TRY_ASSIGN(std::int64_t day_ends, local_instant(day_after(day), *zone));
    VC_TRY_ASSIGN(auto on_day, rule.starts_reaching(sub_sat(day_begins, 1), day_ends, 2));
    for (std::int64_t generated : on_day) {
      // The search above begins a millisecond early, so a start just before the day may come with
      // it. The day runs from day_begins up to, but not including, day_ends.
      if (generated < day_begins || generated >= day_ends) continue;
      VC_TRY(add_occurrence(generated));
      // An override belongs to a date and not to a time of day, so one start on that date is
      // enough for it.
      break;
    }
    if (first_only && !out.empty()) return out;
  }
  return out;
}

// Builds the task that carries the second half of a split series and inserts it. The id comes from
// the caller, which must announce it to the recorder first. The new task is open whatever the
// state of the old one, and no parent is set, as a subtask cannot repeat.
Result<tasks::Task> split_off_task(sql::Connection& conn, std::string new_id, const tasks::Task& old,
                                   const OccurrencePatch& patch, std::int64_t cut_start_ms, const rrule::Zone& zone,
                                   const std::optional<std::string>& next_sibling_key) {
  tasks::Task task;
  task.id = std::move(new_id);
  task.title = patch.title.value_or(old.title);
  task.description = old.description;
  task.status = tasks::TaskStatus::Open;
  task.importance = old.importance;
  task.color = old.color;
  if (auto interval = old.schedule.get_if<tasks::Schedule::Interval>()) {
    std::int64_t start = patch.start_at.value_or(cut_start_ms);
    // A patch that gives only a start keeps the old length; the cut itself is the start when the
    // patch gives none.
    std::int64_t end = patch.end_at ? *patch.end_at : add_sat(start, sub_sat(interval->end_at, interval->start_at));
    task.schedule = tasks::Schedule::Interval{start, end};
  } else if (auto all_day = old.schedule.get_if<tasks::Schedule::AllDay>()) {
    VC_TRY_ASSIGN(auto last, parse_date(all_day->end_date));
    VC_TRY_ASSIGN(auto first, parse_date(all_day->start_date));
    std::int64_t days = std::max<std::int64_t>(0, rrule::days_from_civil(last) - rrule::days_from_civil(first));
    rrule::CivilDate cut_day = rrule::local_date(cut_start_ms, zone);
    task.schedule = tasks::Schedule::AllDay{patch.start_date.value_or(rrule::format_civil(cut_day)),
                                            patch.end_date ? *patch.end_date : day_after(cut_day, days)};
  } else {
    return fail_invalid(std::string(kNoStart));
  }
  task.show_in_calendar = old.show_in_calendar;
  task.show_in_timeline = old.show_in_timeline;
  task.show_in_tasks = old.show_in_tasks;
  task.folder_id = old.folder_id;
  // Strictly between the old task and the one after it, so the list order stays whole.
  VC_TRY_ASSIGN(task.sort_key, sort_key::key_between(old.sort_key, next_sibling_key));
  VC_TRY(tasks::insert_task(conn, task));
  return task;
}

// ---- Operations.

Result<std::optional<Recurrence>> recurrence(db::Core& core, std::string_view task_id) {
  auto locked = core.lock();
  return get_recurrence(locked.conn(), task_id);
}

Result<Recurrence> set_recurrence(db::Core& core, std::string_view task_id, std::string_view rrule_text,
                                  std::string_view timezone) {
  // Sets or replaces the rule of a task. The checks come before the first write: the task exists,
  // it is neither a subtask nor a parent of subtasks, the zone is known, and the schedule has a
  // start.
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<Recurrence> {
    VC_TRY_ASSIGN(auto task, tasks::task_not_found(conn, task_id));
    if (task.parent_id) return fail_invalid("подзадача не может повторяться");
    VC_TRY_ASSIGN(bool has_subtasks, tasks::count_subtasks(conn, task.id));
    if (has_subtasks) return fail_invalid("задача с подзадачами не может повторяться");
    VC_TRY_ASSIGN(const rrule::Zone* zone, parse_zone(timezone));
    VC_TRY_ASSIGN(std::int64_t start, check_has_start(task, *zone));
    // The parsed rule is thrown away. This only makes sure that the text can be read with this
    // zone and start before it is stored.
    VC_TRY(parse_rule(rrule_text, *zone, start));
    VC_TRY_ASSIGN(auto existing, select_ids(conn, "recurrences", "task_id = ?1", task_id));
    // A task has one rule row, deleted or not. Taking its id keeps the recorder and the conflict
    // clause below on the same row.
    std::string id = existing ? *existing : db::new_id();
    // Announced before it is written, as in the other commands here, because undo needs the row as
    // it was.
    VC_TRY(recorder.touch("recurrences", id));
    std::int64_t now = db::now_ms();
    // On a conflict the row keeps its id and created_at; the rule and zone are replaced and
    // deleted_at is cleared, so setting a rule after clearing it revives the old row. Overrides
    // and statuses that were deleted with the old rule stay deleted.
    VC_TRY_ASSIGN(auto stmt, conn.cached(
                                 "INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, updated_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?5) ON CONFLICT (task_id) DO UPDATE SET rrule = "
                                 "excluded.rrule, timezone = excluded.timezone, updated_at = excluded.updated_at, "
                                 "deleted_at = NULL, dirty = 1"));
    VC_TRY(stmt.bind_all(id, task_id, rrule_text, timezone, now));
    VC_TRY(stmt.run());
    recorder.set_label("Повторение задачи");
    return Recurrence{std::string(task_id), std::string(rrule_text), std::string(timezone)};
  }, kSeriesStep);
}

Status clear_recurrence(db::Core& core, std::string_view task_id) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    static constexpr std::string_view kTables[] = {"recurrences", "occurrence_overrides", "occurrence_status"};
    std::int64_t now = db::now_ms();
    // All rows of the three tables are announced before the first of them changes. The ids include
    // rows already deleted, which the updates below do not touch.
    for (std::string_view table : kTables) {
      VC_TRY_ASSIGN(auto ids, read_texts(conn, fmt::format("SELECT id FROM {} WHERE task_id = ?1", table), task_id));
      VC_TRY(recorder.touch_all(table, ids));
    }
    for (std::string_view table : kTables) {
      // Rows deleted earlier keep their own deletion time, because only live ones match.
      VC_TRY_ASSIGN(auto stmt, conn.cached(fmt::format("UPDATE {} SET deleted_at = ?2, updated_at = ?2, dirty = 1 "
                                                       "WHERE task_id = ?1 AND deleted_at IS NULL",
                                                       table)));
      VC_TRY(stmt.bind_all(task_id, now));
      VC_TRY(stmt.run());
    }
    recorder.set_label("Снятие повторения");
    return {};
  }, kSeriesStep);
}

Result<std::vector<Occurrence>> task_occurrences(db::Core& core, std::string_view task_id, std::int64_t from_ms,
                                                 std::int64_t to_ms) {
  // The lock is held until the list is complete, so rule, task, overrides and statuses are read
  // without another user of the core in between. Unlike in occurrences_in_window, a broken rule is
  // reported as an error.
  auto locked = core.lock();
  return expand_occurrences(locked.conn(), task_id, from_ms, to_ms, false);
}

Result<std::vector<Occurrence>> occurrences_in_window(db::Core& core, std::int64_t from_ms, std::int64_t to_ms) {
  // Equal ends are allowed and ask for a single instant.
  if (from_ms > to_ms) return fail_invalid("начало окна позже конца");
  auto locked = core.lock();
  // Only the series whose starts can reach the window.
  VC_TRY_ASSIGN(auto bounds, series_span::bounds_for(locked.conn(), from_ms, to_ms));
  // In the order of the rules' rows, which breaks ties of the sort below.
  VC_TRY_ASSIGN(auto stmt, locked->cached(fmt::format("SELECT t.* FROM {} JOIN recurrences r ON r.task_id = t.id AND "
                                                      "r.deleted_at IS NULL WHERE t.deleted_at IS NULL ORDER BY r.rowid",
                                                      series_span::from_clause(bounds, 1, 2))));
  VC_TRY(stmt.bind_all(bounds.reach_after, bounds.first_before));
  VC_TRY_ASSIGN(auto series, tasks::collect_tasks(stmt));
  // And the series none of whose starts is near, with an occurrence moved into the window;
  // the window's days read in UTC are within the query's day of margin of every zone's.
  VC_TRY_ASSIGN(auto moved_stmt,
                locked->cached(fmt::format("SELECT t.* FROM tasks t JOIN recurrences r ON r.task_id = t.id AND "
                                           "r.deleted_at IS NULL WHERE t.deleted_at IS NULL AND t.id IN ({}) "
                                           "ORDER BY r.rowid",
                                           series_span::moved_in_query(1, 2, 3, 4))));
  const rrule::Zone* utc = nullptr;
  VC_TRY_ASSIGN(utc, parse_zone("UTC"));
  VC_TRY(moved_stmt.bind_all(from_ms, to_ms, rrule::format_civil(rrule::local_date(rrule::calendar_or_now(from_ms), *utc)),
                             rrule::format_civil(rrule::local_date(rrule::calendar_or_now(to_ms), *utc))));
  VC_TRY_ASSIGN(auto moved_in, tasks::collect_tasks(moved_stmt));
  // A series can come from both queries, for instance when one occurrence is near the window and
  // another was moved into it. It must be expanded once, since expand_series already finds both
  // kinds.
  for (auto& task : moved_in) {
    auto same = [&](const tasks::Task& t) { return t.id == task.id; };
    if (std::none_of(series.begin(), series.end(), same)) series.push_back(std::move(task));
  }
  std::vector<Occurrence> out;
  for (const auto& task : series) {
    VC_TRY_ASSIGN(auto rule, get_recurrence(locked.conn(), task.id));
    if (!rule) continue;
    auto list = expand_series(locked.conn(), task, *rule, from_ms, to_ms, false);
    if (!list) {
      // Passes over Invalid errors only, such as an unreadable rule, zone or patch.
      if (series_fault(list.error())) continue;  // one broken series must not hide the others
      return fail(std::move(list).error());
    }
    for (auto& occ : *list) out.push_back(std::move(occ));
  }
  auto key = [](const Occurrence& o) {
    auto timed = o.time.get_if<OccurrenceTime::Timed>();
    // An all-day occurrence has the key 0, so all-day ones come before any timed one that starts
    // after the beginning of 1970 and are ordered among themselves by date.
    return timed ? timed->start_at : 0;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Occurrence& a, const Occurrence& b) {
    if (key(a) != key(b)) return key(a) < key(b);
    // The date is the one the rule gave, so a moved all-day occurrence is sorted by its original
    // day. Full ties keep the order in which the series were read, thanks to the stable sort.
    return a.date < b.date;
  });
  return out;
}

// An occurrence still running at from_ms counts, because the window test looks at its end. Beyond
// the horizon nothing is searched, so an empty answer does not mean that the series is over.
Result<std::optional<Occurrence>> next_occurrence(db::Core& core, std::string_view task_id, std::int64_t from_ms) {
  auto locked = core.lock();
  VC_TRY_ASSIGN(auto list,
                expand_occurrences(locked.conn(), task_id, from_ms, add_sat(from_ms, kNextOccurrenceHorizonMs), true));
  if (list.empty()) return std::optional<Occurrence>();
  return std::optional<Occurrence>(std::move(list.front()));
}

namespace {

// Checks a patch against the occurrence it will change, inside the write's transaction:
// when the task repeats and the rule has a start on the date, the times the expansion
// would compute must be in order.
Status check_patch_fits(sql::Connection& conn, std::string_view task_id, std::string_view date,
                        const OccurrencePatch& patch) {
  // Without a new start or end the times stay those of the rule and the task, so there is nothing
  // to compare.
  if (!patch.start_at && !patch.end_at) return {};
  if (patch.start_at && patch.end_at) return {};  // compared before the write
  VC_TRY_ASSIGN(auto rule_row, get_recurrence(conn, task_id));
  // Here and in the returns below, the patch passes when its times cannot be compared: no rule, no
  // timed task, an unreadable zone or rule, or no start on the date. Only a proven contradiction
  // is refused.
  if (!rule_row) return {};
  VC_TRY_ASSIGN(auto task, tasks::load_task(conn, task_id));
  if (!task || !task->schedule.is<tasks::Schedule::Interval>()) return {};
  const rrule::Zone* zone = rrule::Zone::find(rule_row->timezone);
  if (zone == nullptr) return {};
  auto start = check_has_start(*task, *zone);
  if (!start) return {};
  auto rule = parse_rule(rule_row->rrule, *zone, *start);
  if (!rule) return {};
  VC_TRY_ASSIGN(auto generated, start_on_date(*rule, date, *zone));
  if (!generated) return {};
  VC_TRY_ASSIGN(Span span, task_span(*task));
  // The same arithmetic as in expand_series, and it must stay the same. For an occurrence from
  // 10:00 to 11:00 an end of 09:30 alone is refused, while a start of 12:00 alone passes, since
  // the end moves to 13:00.
  std::int64_t begins = patch.start_at.value_or(*generated);
  std::int64_t ends = patch.end_at ? *patch.end_at : add_sat(begins, span.duration_ms);
  if (begins > ends) return fail_invalid(std::string(kStartAfterEnd));
  return {};
}

Status write_override_checked(db::Core& core, std::string_view task_id, std::string_view date, std::string_view kind,
                              const std::optional<std::string>& patch_text, const OccurrencePatch* patch) {
  VC_TRY(parse_date(date));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    // Done inside the transaction, so the rule and task it compares with are those in force when
    // the row is written. write_override passes no patch and skips this.
    if (patch != nullptr) VC_TRY(check_patch_fits(conn, task_id, date, *patch));
    VC_TRY_ASSIGN(auto existing,
                  select_ids(conn, "occurrence_overrides", "task_id = ?1 AND occurrence_date = ?2", task_id, date));
    std::string id = existing ? *existing : db::new_id();
    VC_TRY(recorder.touch("occurrence_overrides", id));
    std::int64_t now = db::now_ms();
    // One row per task and date. A new override replaces the old one whole: a skip over an edit
    // also clears its patch, and an edit over a skip makes the occurrence visible again. A deleted
    // row is revived under its id.
    VC_TRY_ASSIGN(auto stmt, conn.cached("INSERT INTO occurrence_overrides (id, task_id, occurrence_date, kind, patch, "
                                         "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) ON CONFLICT "
                                         "(task_id, occurrence_date) DO UPDATE SET kind = excluded.kind, patch = "
                                         "excluded.patch, updated_at = excluded.updated_at, deleted_at = NULL, "
                                         "dirty = 1"));
    VC_TRY(stmt.bind_all(id, task_id, date, kind, patch_text, now));
    VC_TRY(stmt.run());
    recorder.set_label(kind == "skip" ? "Пропуск вхождения" : "Правка вхождения");
    return {};
  }, kSeriesStep);
}

}  // namespace

Status write_override(db::Core& core, std::string_view task_id, std::string_view date, std::string_view kind,
                      const std::optional<std::string>& patch) {
  // Stores the patch text as it is given and checks only the date. Text that parse_patch cannot
  // read must not come this way; edit_occurrence builds and checks its own.
  return write_override_checked(core, task_id, date, kind, patch, nullptr);
}

Status skip_occurrence(db::Core& core, std::string_view task_id, std::string_view date) {
  return write_override(core, task_id, date, "skip", std::nullopt);
}

Status edit_occurrence(db::Core& core, std::string_view task_id, std::string_view date, const OccurrencePatch& patch) {
  // An edit without a single field would mark the occurrence as changed while changing nothing.
  if (patch.empty()) return fail_invalid("правка вхождения пустая");
  VC_TRY(parse_date(date));
  // A row the expansion cannot read would break every later read of the series, and the
  // patch keeps its dates as written: only the strict form goes in.
  for (const auto& day : {patch.start_date, patch.end_date}) {
    if (day && !zones::parse_date(*day)) return fail_invalid(bad_date(*day));
  }
  // With both times given they can be compared right here. With only one, the other depends on the
  // rule and the task, and check_patch_fits compares them inside the transaction.
  if (patch.start_at && patch.end_at && *patch.start_at > *patch.end_at) return fail_invalid(std::string(kStartAfterEnd));
  // A title makes it an edit, even when the time changes as well. The expansion tells only skips
  // apart and treats both of these kinds alike.
  std::string_view kind = patch.title ? "edit" : "move";
  // The patch takes the place of an earlier one and is not merged with it: moving an occurrence
  // that was renamed before drops the new name unless the patch repeats it.
  return write_override_checked(core, task_id, date, kind, patch_json(patch), &patch);
}

// Takes back a skip or an edit by marking the override deleted. The status of the occurrence is
// kept in its own table and does not change. A date without an override is no error.
Status restore_occurrence(db::Core& core, std::string_view task_id, std::string_view date) {
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(auto existing,
                  select_ids(conn, "occurrence_overrides", "task_id = ?1 AND occurrence_date = ?2", task_id, date));
    if (existing) VC_TRY(recorder.touch("occurrence_overrides", *existing));
    VC_TRY_ASSIGN(auto stmt, conn.cached("UPDATE occurrence_overrides SET deleted_at = ?3, updated_at = ?3, dirty = 1 "
                                         "WHERE task_id = ?1 AND occurrence_date = ?2 AND deleted_at IS NULL"));
    VC_TRY(stmt.bind_all(task_id, date, db::now_ms()));
    VC_TRY(stmt.run());
    recorder.set_label("Возврат вхождения");
    return {};
  }, kSeriesStep);
}

Status set_occurrence_status(db::Core& core, std::string_view task_id, std::string_view date,
                             tasks::TaskStatus status) {
  VC_TRY(parse_date(date));
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Status {
    VC_TRY_ASSIGN(auto existing,
                  select_ids(conn, "occurrence_status", "task_id = ?1 AND occurrence_date = ?2", task_id, date));
    std::string id = existing ? *existing : db::new_id();
    VC_TRY(recorder.touch("occurrence_status", id));
    std::int64_t now = db::now_ms();
    std::optional<std::int64_t> completed;
    // For any other status the value stays empty and the upsert writes NULL, so reopening an
    // occurrence clears its earlier completion time.
    if (status == tasks::TaskStatus::Done) completed = now;
    VC_TRY_ASSIGN(auto stmt, conn.cached("INSERT INTO occurrence_status (id, task_id, occurrence_date, status, "
                                         "completed_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6) "
                                         "ON CONFLICT (task_id, occurrence_date) DO UPDATE SET status = "
                                         "excluded.status, completed_at = excluded.completed_at, updated_at = "
                                         "excluded.updated_at, deleted_at = NULL, dirty = 1"));
    VC_TRY(stmt.bind_all(id, task_id, date, tasks::status_name(status), completed, now));
    VC_TRY(stmt.run());
    recorder.set_label("Отметка вхождения");
    return {};
  }, kSeriesStep);
}

// Ends the old series before the given date and continues it in a new task from that date on, with
// the patch applied to the new one. All of it is one write step, so one undo joins the two halves
// again.
Result<tasks::Task> split_recurrence(db::Core& core, std::string_view task_id, std::string_view sent_from_date,
                                     const OccurrencePatch& patch) {
  VC_TRY_ASSIGN(auto from_day, parse_date(sent_from_date));
  // The rows on and after the cut are found by comparing their keys with it as text, so
  // the cut is written the way the keys are ("2024-6-1" would sort after "2024-06-15").
  const std::string from_date = zones::format_civil(from_day);
  return db::write_step(core, [&](sql::Connection& conn, history::Recorder& recorder) -> Result<tasks::Task> {
    VC_TRY_ASSIGN(auto task, tasks::task_not_found(conn, task_id));
    VC_TRY_ASSIGN(auto rule_row, get_recurrence(conn, task_id));
    if (!rule_row) return fail_invalid("задача не повторяется");
    VC_TRY_ASSIGN(const rrule::Zone* zone, parse_zone(rule_row->timezone));
    VC_TRY_ASSIGN(std::int64_t start, check_has_start(task, *zone));
    VC_TRY(local_instant(from_date, *zone));
    VC_TRY_ASSIGN(auto rule, parse_rule(rule_row->rrule, *zone, start));
    // The cut must fall on a date the rule really makes; its start is the instant at which the two
    // halves divide.
    VC_TRY_ASSIGN(auto cut, start_on_date(rule, from_date, *zone));
    if (!cut) return fail_invalid("на эту дату вхождения нет");

    // Both ids are made in advance so that the new rows can be announced along with the old ones,
    // before any row is written.
    std::string new_task_id = db::new_id();
    std::string new_rule_id = db::new_id();
    VC_TRY(recorder.touch("tasks", new_task_id));
    VC_TRY(recorder.touch("recurrences", new_rule_id));
    VC_TRY_ASSIGN(auto old_rule_id, select_ids(conn, "recurrences", "task_id = ?1", task_id));
    if (old_rule_id) VC_TRY(recorder.touch("recurrences", *old_rule_id));
    VC_TRY_ASSIGN(auto moved, exception_ids_from(conn, task_id, from_date));
    for (const auto& [id, table] : moved) VC_TRY(recorder.touch(table, id));

    // UNTIL includes its own instant and is written in whole seconds, so it is put one second
    // before the cut. With a cut at 09:00:00 the old rule ends at 08:59:59 and does not make the
    // occurrence that the new series begins with.
    std::string old_text = end_rule_at(rule_row->rrule, sub_sat(*cut, 1000));
    // Makes sure the shortened rule can still be read, before the first update of this command.
    VC_TRY(parse_rule(old_text, *zone, start));
    VC_TRY_ASSIGN(auto update_rule, conn.cached("UPDATE recurrences SET rrule = ?2, updated_at = ?3, dirty = 1 WHERE "
                                                "task_id = ?1 AND deleted_at IS NULL"));
    VC_TRY(update_rule.bind_all(task_id, old_text, db::now_ms()));
    VC_TRY(update_rule.run());

    VC_TRY_ASSIGN(auto next_key, tasks::next_sibling_key(conn, task));
    VC_TRY_ASSIGN(auto new_task, split_off_task(conn, new_task_id, task, patch, *cut, *zone, next_key));

    // The new series keeps what is left of a COUNT instead of becoming endless.
    static constexpr std::string_view kCount[] = {"COUNT"};
    // Only COUNT is taken out. An UNTIL of the old rule stays, so the new series ends when the old
    // one would have.
    std::string new_text = rule_parts_without_end(rule_row->rrule, kCount);
    if (auto count = rule.count()) {
      auto before = rule.count_before(*cut);
      if (!before) return fail_invalid("правило повторения не подходит задаче: серия слишком длинная, чтобы её разрезать");
      // Of COUNT=10 with three starts before the cut, COUNT=7 is left. The value never falls below
      // 1, so the new series keeps at least one occurrence.
      new_text += fmt::format(";COUNT={}", std::max<std::int64_t>(1, *count - *before));
    }
    // The patch may have moved the first occurrence, so the rule is checked against the new task's
    // own start and not against the cut.
    VC_TRY_ASSIGN(std::int64_t new_start, check_has_start(new_task, *zone));
    VC_TRY(parse_rule(new_text, *zone, new_start));
    VC_TRY_ASSIGN(auto insert_rule, conn.cached("INSERT INTO recurrences (id, task_id, rrule, timezone, created_at, "
                                                "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)"));
    VC_TRY(insert_rule.bind_all(new_rule_id, new_task.id, new_text, rule_row->timezone, db::now_ms()));
    VC_TRY(insert_rule.run());

    // Live overrides and statuses from the cut date on go over to the new task under their old
    // dates. Earlier ones stay with the old task, and so do those already deleted.
    for (std::string_view table : {"occurrence_overrides", "occurrence_status"}) {
      VC_TRY_ASSIGN(auto hand_over,
                    conn.cached(fmt::format("UPDATE {} SET task_id = ?2, updated_at = ?4, dirty = 1 WHERE task_id = "
                                            "?1 AND occurrence_date >= ?3 AND deleted_at IS NULL",
                                            table)));
      VC_TRY(hand_over.bind_all(task_id, new_task.id, from_date, db::now_ms()));
      VC_TRY(hand_over.run());
    }
    recorder.set_label("Правка серии");
    return new_task;
  }, kSeriesStep);
}

}  // namespace vindrel_core::recurrence
