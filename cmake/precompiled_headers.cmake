# Precompiled headers for the test programs in the check's build from nothing. Every unity
# batch of a test program parsed GoogleTest, fmt and the standard headers anew: 1.9 s of
# a batch on one core, of which a shared header leaves 0.6. All test programs compile with
# the same flags, so they share one header, made once by a carrier target of its own
# (REUSE_FROM): most have a single batch, and a header of their own would cost more than
# it saves. The header holds only what nearly every batch includes: with the JSON library,
# gmock and Boost's networking in it too (most batches do without), a batch took longer.
#
# The libraries, at -O2, do without: what comes from a precompiled header is no longer a
# system header to GCC, so its false -Warray-bounds inside std::string's operator+ (GCC 12)
# showed in core/src/templates/templates.cpp, a warning the build does not have. The tests
# at -O0 run no such analysis.
#
# A header made with other flags than a batch's (-pthread, a sanitizer) is not used by the
# compiler, which reads the headers themselves instead and warns (-Winvalid-pch): so the
# family lists only targets of its flags.
#
# Off by default where a compiler cache is in use: ccache does not cache a compile that
# reads a precompiled header unless its sloppiness is set for it, so every batch would miss
# the cache; and the build without them is the one that catches a missing #include.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(plavo_pch_default OFF)
else()
  set(plavo_pch_default ON)
endif()
option(PLAVO_PCH "Share precompiled GoogleTest, fmt and standard headers among the tests" ${plavo_pch_default})

set(plavo_pch_std
  <algorithm> <array> <chrono> <cstddef> <cstdint> <filesystem> <fstream> <functional> <limits>
  <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <utility> <vector>
  <fmt/format.h>)

# plavo_pch_family(NAME HEADERS <header>... LINKS <target>... USERS <target>...): the carrier
# plavo_pch_NAME makes the header at the test programs' optimisation level, with what LINKS
# brings to a compile (definitions, include folders); each user that exists reuses it.
# Without PLAVO_PCH it does nothing.
set(plavo_pch_empty_source ${CMAKE_BINARY_DIR}/plavo_pch_carrier.cpp)
if(PLAVO_PCH)
  file(WRITE ${plavo_pch_empty_source} "// The carrier of a shared precompiled header: it compiles nothing of its own.\n")
endif()
function(plavo_pch_family name)
  if(NOT PLAVO_PCH)
    return()
  endif()
  cmake_parse_arguments(F "" "" "HEADERS;LINKS;USERS" ${ARGN})
  set(carrier plavo_pch_${name})
  add_library(${carrier} STATIC ${plavo_pch_empty_source})
  set_target_properties(${carrier} PROPERTIES UNITY_BUILD OFF)
  plavo_test_program(${carrier})
  target_link_libraries(${carrier} PRIVATE ${F_LINKS})
  target_precompile_headers(${carrier} PRIVATE ${F_HEADERS})
  foreach(user IN LISTS F_USERS)
    if(TARGET ${user})
      target_precompile_headers(${user} REUSE_FROM ${carrier})
    endif()
  endforeach()
endfunction()

# The test programs stand in several folders: called from the top folder once all of them
# are declared. The desktop's three batches (shell_tests, keyring_store_tests), which GTK's
# and libsecret's flags compile with -pthread, would need a header of their own, which
# costs more to make than it saves them.
function(plavo_pch_families)
  set(test_users app_tests save_file_flush_tests part_file_tests export_flush_tests http_transport_tests
    sync_server_tests sync_store_tests account_flow_tests sync_flow_tests)
  foreach(area IN LISTS plavo_core_areas)
    list(APPEND test_users ${area}_tests)
  endforeach()
  plavo_pch_family(tests HEADERS ${plavo_pch_std} <gtest/gtest.h> LINKS fmt::fmt GTest::gtest USERS ${test_users})
endfunction()
