# Recurrence, timeline and reminders: RRULE layer and zones, occurrence expansion,
# exceptions and splits, the time window, overdue deadlines, reminders and the digest.
plavo_core_group(recurrence
  SOURCES
    rrule.cpp
    recurrence.cpp
    timeline.cpp
    reminders.cpp
  DEPS tasks storage
  TESTS
    rrule_test.cpp
    recurrence_test.cpp
    timeline_test.cpp
    reminders_test.cpp
)
