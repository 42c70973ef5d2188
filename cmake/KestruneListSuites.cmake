# cmake -DEXECUTABLE=... -DOUTPUT=... -DPROPERTIES=... -P KestruneListSuites.cmake
# Writes the CTest file of one test executable: one test per GoogleTest suite, run as the executable with
# --gtest_filter=Suite.*. A process per suite rather than per case: each start of a sanitized executable with
# Qt costs about 0.4 CPU-seconds, most of the test run's time on a small machine.
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${status}):\n${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# A sanitizer report fails its test whatever the exit status: one made on another thread while the main thread
# ends the process can leave the status at 0.
set(sanitizer_reports "ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|SUMMARY: UndefinedBehaviorSanitizer")
set(content "")
foreach(line IN LISTS lines)
    # Suites start in the first column and end in a dot, perhaps followed by "  # TypeParam = ...".
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        string(APPEND content "add_test([=[${suite}]=] [==[${EXECUTABLE}]==] [=[--gtest_filter=${suite}.*]=])\n"
                              "set_tests_properties([=[${suite}]=] PROPERTIES ${PROPERTIES}\n"
                              "    FAIL_REGULAR_EXPRESSION [=[${sanitizer_reports}]=])\n")
    endif()
endforeach()
file(WRITE "${OUTPUT}" "${content}")
