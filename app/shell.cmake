# The desktop program on GTK 3 and WebKitGTK 4.1: the `plavo` executable, the
# embedded web pages and the shell's unit tests.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
include(GoogleTest)

# The update feed's host and the minisign public key (base64 of the key file) are the
# builder's to supply; without them the program reports that it cannot check.
set(PLAVO_UPDATE_HOST "" CACHE STRING "Host of the update feed (https)")
set(PLAVO_UPDATE_PUBKEY "" CACHE STRING "Base64 of the minisign public-key file that signs updates")
# auto: build web/ when it has a package.json; fallback: the shell's own minimal pages.
set(PLAVO_WEB_PAGES "auto" CACHE STRING "Pages to embed: auto or fallback")

set(shell_src ${CMAKE_CURRENT_SOURCE_DIR}/src)

# Pages: the web build's output, or the minimal pages beside the shell.
add_executable(plavo_pack_assets ${shell_src}/pack_assets.cpp)
target_link_libraries(plavo_pack_assets PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

set(assets_out ${CMAKE_CURRENT_BINARY_DIR}/assets)
set(assets_index ${assets_out}/assets_index.cpp)
if(PLAVO_WEB_PAGES STREQUAL "auto" AND EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  set(web_dist ${CMAKE_CURRENT_BINARY_DIR}/web-dist)
  file(GLOB_RECURSE web_inputs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/src/* ${CMAKE_SOURCE_DIR}/web/public/*)
  file(GLOB web_top CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/web/*.html ${CMAKE_SOURCE_DIR}/web/*.ts ${CMAKE_SOURCE_DIR}/web/*.js
    ${CMAKE_SOURCE_DIR}/web/*.mjs ${CMAKE_SOURCE_DIR}/web/*.json)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${CMAKE_SOURCE_DIR}/web -DOUT_DIR=${web_dist}
            -DSTAMP=${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp -P ${shell_src}/build_web.cmake
    DEPENDS ${web_inputs} ${web_top} ${shell_src}/build_web.cmake
    COMMENT "Building the web pages"
    VERBATIM)
  set(pages_dir ${web_dist})
  set(pages_depends ${CMAKE_CURRENT_BINARY_DIR}/web-dist.stamp)
else()
  set(pages_dir ${shell_src}/fallback)
  file(GLOB pages_depends CONFIGURE_DEPENDS ${shell_src}/fallback/*)
endif()
add_custom_command(
  OUTPUT ${assets_index} ${assets_out}/assets.bin
  COMMAND plavo_pack_assets ${pages_dir} ${assets_out}
  DEPENDS plavo_pack_assets ${pages_depends}
  COMMENT "Packing the web pages"
  VERBATIM)

# Parts without a window: configuration, assets, permissions, tray placement,
# signatures, updates, saving files, autostart entries.
add_library(plavo_shell_base STATIC
  ${shell_src}/assets.cpp
  ${shell_src}/autostart.cpp
  ${shell_src}/config.cpp
  ${shell_src}/minisign.cpp
  ${shell_src}/permissions.cpp
  ${shell_src}/scheme.cpp
  ${shell_src}/save_file.cpp
  ${shell_src}/tray.cpp
  ${shell_src}/updates.cpp)
target_include_directories(plavo_shell_base PUBLIC ${shell_src})
target_compile_definitions(plavo_shell_base PRIVATE
  PLAVO_UPDATE_HOST="${PLAVO_UPDATE_HOST}" PLAVO_UPDATE_PUBKEY="${PLAVO_UPDATE_PUBKEY}")
target_link_libraries(plavo_shell_base PUBLIC
  PkgConfig::GIO PkgConfig::BROTLI PkgConfig::CURL PkgConfig::SODIUM nlohmann_json::nlohmann_json fmt::fmt)


# The program itself.
add_library(plavo_shell STATIC
  ${assets_index}
  ${shell_src}/bridge.cpp
  ${shell_src}/lib.cpp
  ${shell_src}/notifications.cpp
  ${shell_src}/reminder_thread.cpp
  ${shell_src}/save_dialog.cpp
  ${shell_src}/shell_commands.cpp
  ${shell_src}/tray_icon.cpp)
target_include_directories(plavo_shell PUBLIC ${shell_src})
target_link_libraries(plavo_shell PUBLIC plavo_shell_base quembly_lib vindrel_core PkgConfig::GTK3 PkgConfig::WEBKIT)
set_source_files_properties(${assets_index} PROPERTIES OBJECT_DEPENDS ${assets_out}/assets.bin)

add_executable(plavo ${CMAKE_CURRENT_SOURCE_DIR}/main/main.cpp)
target_link_libraries(plavo PRIVATE plavo_shell)
set_target_properties(plavo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)

add_executable(shell_tests
  ${shell_src}/assets_test.cpp
  ${shell_src}/autostart_test.cpp
  ${shell_src}/config_test.cpp
  ${shell_src}/minisign_test.cpp
  ${shell_src}/lib_test.cpp
  ${shell_src}/permissions_test.cpp
  ${shell_src}/reminder_thread_test.cpp
  ${shell_src}/save_file_test.cpp
  ${shell_src}/scheme_test.cpp
  ${shell_src}/tray_test.cpp
  ${shell_src}/updates_test.cpp)
target_link_libraries(shell_tests PRIVATE plavo_shell GTest::gtest GTest::gtest_main)
gtest_discover_tests(shell_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The engine's floor that bench/startup.cpp compares the program's start-up with.
add_executable(plavo_bench_floor ${shell_src}/bench_floor.cpp)
target_link_libraries(plavo_bench_floor PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
set_target_properties(plavo_bench_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
