# cmake -DBUILD_DIR=DIR -DTARGET=NAME -DERROR=TEXT [-DPRESENT=FILE] -P expect_build_error.cmake
# passes only when building TARGET fails and every error the compiler reports reads TEXT
# (what follows "error: " or "fatal error: "). A probe that is meant not to compile would
# otherwise pass on any error at all: a typo in the probe, a header of the library that
# stopped compiling, or a line of source the compiler quotes beside an unrelated error.
# PRESENT names a file that must exist for TEXT to mean what the probe says, such as the
# header that a "No such file" error is about.
foreach(required BUILD_DIR TARGET ERROR)
  if(NOT DEFINED ${required} OR "${${required}}" STREQUAL "")
    message(FATAL_ERROR "expect_build_error.cmake needs -D${required}=")
  endif()
endforeach()
if(DEFINED PRESENT AND NOT EXISTS "${PRESENT}")
  message(FATAL_ERROR "${PRESENT} does not exist, so the error \"${ERROR}\" proves nothing: "
    "point the probe at a file that does")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but it must fail with \"${ERROR}\"")
endif()

# One diagnostic per line: "file:line:col: error: text" or "file: fatal error: text". The
# output is walked as text, not as a list, since a bracket in a message would join lines.
set(expected 0)
set(others "")
set(rest "${output}")
while(rest MATCHES ": (fatal )?error: ([^\n]*)(.*)$")
  set(rest "${CMAKE_MATCH_3}")
  if(CMAKE_MATCH_2 STREQUAL ERROR)
    math(EXPR expected "${expected} + 1")
  else()
    string(APPEND others "\n${CMAKE_MATCH_2}")
  endif()
endwhile()
if(others)
  message(FATAL_ERROR "${TARGET} failed, but not only with \"${ERROR}\":${others}")
endif()
if(expected EQUAL 0)
  message(FATAL_ERROR "${TARGET} failed without the error \"${ERROR}\":\n${output}")
endif()
message(STATUS "${TARGET} fails with \"${ERROR}\" alone")
