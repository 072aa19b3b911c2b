# Registers a GoogleTest program with ctest one suite at a time, not one case at a time:
# every case of a suite runs in one process (a sanitizer process costs a few tenths of a
# second to start). What `ctest --output-on-failure` shows of a failed suite names the
# case: gtest's "[  FAILED  ] Suite.Case" lines, and for a case that crashed or ran out of
# time the last "[ RUN      ] Suite.Case" line.
#
# Cases that run long (crash rounds, random models, generated statements) are named in
# LONG (gtest patterns: "Suite.Case", "Suite.*", "Prefix/Suite.*") and each gets a test
# of its own with the label "long": they spread over the parallel jobs, `ctest -LE long`
# leaves them out, and `make crashtest` runs them at length (ZAM_CRASH_ROUNDS set: then
# their timeout is a day); a first run without timings of its own starts them first, so
# that they do not end the run alone. Every other test has the label "quick".
#
#   zam_add_gtest_suites(TARGET [LONG pattern...])
#
# The program lists its cases after each build (like gtest_discover_tests), so new suites
# and cases, parameterised and typed ones included, are registered without a change here.
#
# This file also is the script that the build runs to write the list.

set(ZAM_SUITE_TIMEOUT 600)   # seconds, for a suite or a long case at its quick rounds
set(ZAM_CRASH_TIMEOUT 86400) # for a long case while ZAM_CRASH_ROUNDS is set (full rounds)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(ZAM_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  function(zam_add_gtest_suites target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LONG")
    set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    string(REPLACE ";" "|" long "${arg_LONG}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND}
        -D TARGET=${target}
        -D EXECUTABLE=$<TARGET_FILE:${target}>
        -D WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}
        "-DLONG=${long}"
        -D OUTPUT=${list_file}
        -P ${ZAM_GTEST_SUITES_SCRIPT}
      BYPRODUCTS ${list_file}
      VERBATIM)
    # ctest reads the list when it exists; a program not built yet shows as one failing test.
    file(WRITE ${include_file}
      "if(EXISTS \"${list_file}\")\n"
      "  include(\"${list_file}\")\n"
      "else()\n"
      "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endfunction()
  return()
endif()

# --- script mode: list the program's cases and write the ctest registrations ---

# A gtest pattern ("*" any text, "?" one character) as a regular expression.
function(zam_glob_regex out)
  set(regexes)
  foreach(pattern IN LISTS ARGN)
    string(REGEX REPLACE "([][.+^$()|\\\\])" "\\\\\\1" rx "${pattern}")
    string(REPLACE "*" ".*" rx "${rx}")
    string(REPLACE "?" "." rx "${rx}")
    list(APPEND regexes "^${rx}$")
  endforeach()
  string(REPLACE ";" "|" rx "${regexes}")
  set(${out} "${rx}" PARENT_SCOPE)
endfunction()

string(REPLACE "|" ";" LONG "${LONG}")
zam_glob_regex(long_rx ${LONG})

execute_process(COMMAND ${EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${listing}\n${errors}")
endif()

# The listing: "Suite." lines, each followed by "  Case" lines; a typed or parameterised
# one carries a "  # TypeParam = ..." or "  # GetParam() = ..." comment.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(quick_${suite} 0)
    set(long_${suite})
  elseif(line MATCHES "^  ([^ ]+)$" AND suite)
    set(name "${suite}.${CMAKE_MATCH_1}")
    if(long_rx AND name MATCHES "${long_rx}")
      list(APPEND long_${suite} "${name}")
    else()
      math(EXPR quick_${suite} "${quick_${suite}} + 1")
    endif()
  endif()
endforeach()

function(zam_bracket out text)
  set(${out} "[==[${text}]==]" PARENT_SCOPE)
endfunction()

zam_bracket(exe "${EXECUTABLE}")
zam_bracket(wd "${WORKING_DIRECTORY}")
set(script "# Written by tests/GTestSuites.cmake after each build of ${TARGET}.\n")
string(APPEND script
  "if(DEFINED ENV{ZAM_CRASH_ROUNDS})\n"
  "  set(zam_long_timeout ${ZAM_CRASH_TIMEOUT})\n"
  "else()\n"
  "  set(zam_long_timeout ${ZAM_SUITE_TIMEOUT})\n"
  "endif()\n")
foreach(suite IN LISTS suites)
  if(quick_${suite} GREATER 0)
    set(filter "${suite}.*")
    if(long_${suite})
      string(REPLACE ";" ":" excluded "${long_${suite}}")
      string(APPEND filter ":-${excluded}")
    endif()
    zam_bracket(test "${TARGET}.${suite}")
    zam_bracket(filter "--gtest_filter=${filter}")
    string(APPEND script
      "add_test(${test} ${exe} ${filter})\n"
      "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${wd} TIMEOUT ${ZAM_SUITE_TIMEOUT} LABELS quick)\n")
  endif()
  foreach(name IN LISTS long_${suite})
    zam_bracket(test "${TARGET}.${name}")
    zam_bracket(filter "--gtest_filter=${name}")
    string(APPEND script
      "add_test(${test} ${exe} ${filter})\n"
      "set_tests_properties(${test} PROPERTIES WORKING_DIRECTORY ${wd} TIMEOUT \${zam_long_timeout} LABELS long COST 1000)\n")
  endforeach()
endforeach()

# Written only when it changed, so that an unchanged program leaves ctest's list alone.
file(CONFIGURE OUTPUT ${OUTPUT} CONTENT "${script}" @ONLY)
