#!/usr/bin/env bash
# The instants where dates are hard, each the next of its kind after a given day (default:
# today in UTC), and one in the past: one line each, "YYYY-MM-DD HH:MM|zone|what makes it
# hard", the form .ci/scheduled reads. A fixed list would fall behind the calendar: a run
# after its dates tests only the past, where the faked clock stands behind the real one.
#   scripts/hard-instants.sh [YYYY-MM-DD]
set -euo pipefail
from=${1:-$(date -u +%F)}
date -u -d "$from" +%F >/dev/null

day() { date -u -d "$1 $2 days" +%F; }
weekday() { date -u -d "$1" +%u; }  # 1 is Monday
month_start() { date -u -d "$1" +%Y-%m-01; }
month_end() { date -u -d "$(month_start "$1") +1 month -1 day" +%F; }
next_month() { date -u -d "$(month_start "$1") +1 month" +%F; }
# The day's length in hours in a zone, midnight to midnight.
hours_in() {
  local start end
  start=$(TZ="$1" date -d "$2 00:00" +%s)
  end=$(TZ="$1" date -d "$(day "$2" 1) 00:00" +%s)
  echo $(((end - start) / 3600))
}

# The first day after $from for which the test named by $1 holds, walking a day at a time.
next_day() {
  local d
  d=$(day "$from" 1)
  for _ in $(seq 1500); do
    "$@" "$d" && { echo "$d"; return; }
    d=$(day "$d" 1)
  done
  echo "no such day within four years of $from" >&2
  return 1
}
is_month_end() { [ "$1" = "$(month_end "$1")" ]; }
is_sunday_month_end() { is_month_end "$1" && [ "$(weekday "$1")" = 7 ]; }
# A month whose weeks, Monday first, are six rows of a month grid: the Monday of the sixth.
is_sixth_week_monday() {
  local lead
  lead=$(($(weekday "$(month_start "$1")") - 1))
  [ "$(weekday "$1")" = 1 ] && [ $((10#$(date -u -d "$1" +%d) + lead)) -gt 35 ]
}
is_year_end() { [ "$(date -u -d "$1" +%m-%d)" = 12-31 ]; }
is_year_start() { [ "$(date -u -d "$1" +%m-%d)" = 01-01 ]; }
is_leap_day() { [ "$(date -u -d "$1" +%m-%d)" = 02-29 ]; }
is_monday_month_start() { [ "$(date -u -d "$1" +%d)" = 01 ] && [ "$(weekday "$1")" = 1 ]; }
is_fifteenth() { [ "$(date -u -d "$1" +%d)" = 15 ]; }
# Clock changes fall in March, April, October or November; other days need no zone.
is_day_of() {
  local hours=$1 zone=$2 d=$3
  case $(date -u -d "$d" +%m) in 03 | 04 | 10 | 11) ;; *) return 1 ;; esac
  [ "$(hours_in "$zone" "$d")" = "$hours" ]
}

# A month end a year and a month back: the clock of the run then stands behind the real one.
past=$(month_end "$(date -u -d "$(month_start "$from") -13 months" +%F)")

cat <<INSTANTS
$(next_day is_sunday_month_end) 21:30|UTC|the last day of a month, a Sunday
$(next_day is_sixth_week_monday) 09:00|Europe/Moscow|the sixth week of a six-week month, a Monday
$(next_day is_year_end) 12:00|UTC|the last day of the year
$(next_day is_year_start) 09:00|Asia/Tokyo|the first day of a year
$(next_day is_leap_day) 00:04|UTC|a leap day, minutes after midnight
$(next_day is_monday_month_start) 00:03|Europe/Moscow|a Monday a few minutes after midnight, the first of a month
$(next_day is_month_end) 23:56|UTC|the minutes before midnight, the last of a month
$(next_day is_year_end) 23:57|America/St_Johns|the minutes before a new year, half an hour off the hour
$(next_day is_day_of 23 Europe/Berlin) 10:00|Europe/Berlin|a day of 23 hours
$(next_day is_day_of 25 Europe/Berlin) 10:00|Europe/Berlin|a day of 25 hours
$(next_day is_day_of 23 America/New_York) 12:00|America/New_York|a day of 23 hours
$(next_day is_day_of 25 America/New_York) 12:00|America/New_York|a day of 25 hours
$(next_day is_fifteenth) 08:00|Pacific/Kiritimati|fourteen hours ahead of UTC
$(next_day is_month_end) 20:30|America/Los_Angeles|already the next day and month in UTC
$past 22:00|Asia/Kolkata|a month end in the past
INSTANTS
