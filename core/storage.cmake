# Core storage: database, migrations, errors, sort keys, history, change kinds, settings,
# core information, bulk deletes, clock and ids, sync clock and change capture.
plavo_core_group(storage
  SOURCES
    error.cpp
    sql.cpp
    db.cpp
    history.cpp
    events.cpp
    sort_key.cpp
    settings.cpp
    crypto.cpp
    sync/clock.cpp
    bulk_delete.cpp
  TESTS
    db_test.cpp
    history_test.cpp
    sort_key_test.cpp
    settings_test.cpp
    sync/clock_test.cpp
    bulk_delete_test.cpp
    crash_test.cpp
)
target_sources(vindrel_storage PRIVATE ${PLAVO_MIGRATIONS_CPP})
