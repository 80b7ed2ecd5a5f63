# Core storage: database, migrations, errors, sort keys, history, change kinds, settings,
# core information, bulk deletes, clock and ids, sync clock and change capture.
plavo_core_group(storage
  SOURCES
    error.cpp
    sql.cpp
  TESTS
)
target_sources(vindrel_storage PRIVATE ${PLAVO_MIGRATIONS_CPP})
