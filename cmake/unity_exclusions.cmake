# Sources kept out of their target's unity batches: each defines file-local names (constants,
# helpers, test case structs) that a neighbour in the batch defines too.

set_source_files_properties(${PROJECT_SOURCE_DIR}/core/src/account/login_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/account/registration_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/account/reset_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/account/session_test.cpp
  TARGET_DIRECTORY account_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${PROJECT_SOURCE_DIR}/app/commands/focus/commands_test.cpp
  ${PROJECT_SOURCE_DIR}/app/commands/roadmaps/commands_test.cpp
  ${PROJECT_SOURCE_DIR}/app/commands/sketches/commands_test.cpp
  TARGET_DIRECTORY app_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/src/backup/backup_file_test.cpp
  TARGET_DIRECTORY backup_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/src/sync/payload_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/sync/pull_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/sync/push_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/sync/round_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/sync/status_test.cpp
  ${PROJECT_SOURCE_DIR}/core/src/sync/wire_test.cpp
  TARGET_DIRECTORY sync_tests PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/src/sync/merge.cpp
  TARGET_DIRECTORY vindrel_sync PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The probe must fail on its own include, in a file of its own.
set_target_properties(headless_desktop_probe PROPERTIES UNITY_BUILD OFF)
set_source_files_properties(${PROJECT_SOURCE_DIR}/core/src/backup/recovery_words.cpp
  TARGET_DIRECTORY vindrel_backup PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
