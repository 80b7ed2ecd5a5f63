# Command dispatch, JSON, the command table, the interface schema and the catalogue
# (library quembly_lib), the headless tool plavo-invoke, the page client generator and
# their tests.
find_package(fmt REQUIRED)
include(GoogleTest)

add_library(quembly_lib STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/src/invoke.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/catalogue.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/event_table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/json/value.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/json/writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/json/read.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/json/records.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/schema/types.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/schema/typed_events.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/schema/typescript.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/command_error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/args.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/table.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/handlers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/recurrence.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/line.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/shell.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/focus_notice.cpp
)
target_include_directories(quembly_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
target_link_libraries(quembly_lib PUBLIC vindrel_core fmt::fmt Threads::Threads)

add_executable(plavo-invoke ${CMAKE_CURRENT_SOURCE_DIR}/tools/plavo_invoke.cpp)
target_link_libraries(plavo-invoke PRIVATE quembly_lib)
set_target_properties(plavo-invoke PROPERTIES OUTPUT_NAME plavo-invoke
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

# gen_bindings OUT.ts writes the pages' command client from the command table.
add_executable(gen_bindings ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_bindings.cpp)
target_link_libraries(gen_bindings PRIVATE quembly_lib)
add_custom_target(bindings
  COMMAND gen_bindings ${PROJECT_SOURCE_DIR}/web/src/bindings.ts
  DEPENDS gen_bindings
  COMMENT "Writing web/src/bindings.ts")

file(GLOB quembly_test_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/src/json/*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/schema/*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/commands/*_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/invoke_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/event_table_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/catalogue_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/focus_notice_test.cpp)
add_executable(app_tests ${quembly_test_sources})
target_link_libraries(app_tests PRIVATE quembly_lib GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(app_tests PRIVATE
  PLAVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  PLAVO_INVOKE_PATH="$<TARGET_FILE:plavo-invoke>")
add_dependencies(app_tests plavo-invoke)
gtest_discover_tests(app_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
