# Read by CTest: lists the tests of one GoogleTest program and adds one CTest test
# a suite, so a suite's tests share one start of the program (a sanitized start
# costs about a second). Suites matching SPLIT (heavy shards, meant to run side by
# side) keep one CTest test a test.
# Set by the including file: BINARY, PREFIX, SPLIT, PER_TEST_SECONDS, ENVIRONMENT.
execute_process(COMMAND "${BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE listing_error RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
  # A program that cannot list its tests fails as a test, not silently as none.
  add_test("${PREFIX}cannot-list-tests" "${BINARY}" --gtest_list_tests)
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A little over the program's own limit of a test, so the program names the test that hangs.
math(EXPR guard "${PER_TEST_SECONDS} + 15")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  ([^ #]+)")
    set(test "${CMAKE_MATCH_1}")
    math(EXPR count_${suite} "${count_${suite}} + 1")
    if(SPLIT AND suite MATCHES "${SPLIT}")
      add_test("${PREFIX}${suite}.${test}" "${BINARY}" "--gtest_filter=${suite}.${test}")
      set_tests_properties("${PREFIX}${suite}.${test}" PROPERTIES
        TIMEOUT ${guard} ENVIRONMENT "${ENVIRONMENT}")
    endif()
  endif()
endforeach()
foreach(suite IN LISTS suites)
  if(SPLIT AND suite MATCHES "${SPLIT}")
    continue()
  endif()
  # Each test keeps its own time: the suite's limit is theirs added up.
  math(EXPR limit "${PER_TEST_SECONDS} * ${count_${suite}} + 15")
  add_test("${PREFIX}${suite}" "${BINARY}" "--gtest_filter=${suite}.*")
  set_tests_properties("${PREFIX}${suite}" PROPERTIES TIMEOUT ${limit} ENVIRONMENT "${ENVIRONMENT}")
endforeach()
