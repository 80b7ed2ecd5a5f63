# Folders and tasks, the focus-session reads, and the shared text and time helpers.
plavo_core_group(tasks
  SOURCES
    text.cpp
    zones.cpp
    tasks.cpp
    folders.cpp
    task_sort.cpp
    attachments.cpp
    focus.cpp
  DEPS storage
  TESTS
    text_test.cpp
    zones_test.cpp
    tasks_test.cpp
    folders_test.cpp
    task_sort_test.cpp
    attachments_test.cpp
    focus_test.cpp
)
