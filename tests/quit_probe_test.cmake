# Checks that scripts/quit-probe.sh ends as its runs did: 0 when every run was clean, in the default mode (whose
# runs quit on their first row and time no quit) and with --during-load, and 1 when a run failed; and that it sums
# up by owner when each owner of background work was found idle after the stop. A small script stands in for the
# program and answers as it does.
# cmake -DSOURCE_DIR=<repository> -DBINARY_DIR=<the tests' build folder> -P quit_probe_test.cmake
cmake_minimum_required(VERSION 3.25)

# The work folder is made and removed here alone: a name of its own in the build folder, never a folder given, which
# may hold anything (a relative one would be taken from the current folder).
if(NOT IS_ABSOLUTE "${BINARY_DIR}")
    message(FATAL_ERROR "BINARY_DIR must be the whole path of the tests' build folder, not \"${BINARY_DIR}\"")
endif()
set(work "${BINARY_DIR}/quit_probe")
file(REMOVE_RECURSE "${work}")
file(WRITE "${work}/src/app/kestrune" [=[#!/usr/bin/env bash
now=$(date +%s%3N)
if [ -n "${KESTRUNE_STARTUP_PROBE:-}" ]; then
    echo "first-row-painted 1"
else
    echo "quit-due $now"
    echo "first-load-finished 20"
    echo "main-thread-latency 10 1.00 3.00"
    echo "window-hidden $now"
    echo "stop-waited 12 the global thread pool"
    echo "stop-waited - kestrune.loader"
fi
exit "${FAKE_EXIT:-0}"
]=])
file(CHMOD "${work}/src/app/kestrune" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(failures "")
# Each case: its name, the exit status and a line the probe must print, then its arguments.
foreach(case "default;0;2 of 2 runs quit cleanly;2"
             "during load;0;window gone after the quit: median;--during-load;2"
             "owner idle;0;the global thread pool idle after the stop: median 12 ms, longest 12 ms, 0 of 2 busy;--during-load;2"
             "owner busy;0;kestrune.loader idle after the stop: median - ms, longest - ms, 2 of 2 busy;--during-load;2"
             "a failed run;1;FAILED \\(exit 3\\);2")
    list(POP_FRONT case name expected line)
    set(environment "BUILD=${work}")
    if(name STREQUAL "a failed run")
        list(APPEND environment FAKE_EXIT=3)
    endif()
    execute_process(COMMAND env ${environment} JOBS=2 "${SOURCE_DIR}/scripts/quit-probe.sh" ${case}
                            "${SOURCE_DIR}/tests/fixtures/home"
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL expected)
        string(APPEND failures "${name}: the probe ended with ${status}, not ${expected}:\n${output}\n")
    elseif(NOT output MATCHES "quit-probe: [^\n]*${line}")
        string(APPEND failures "${name}: the probe did not print \"${line}\":\n${output}\n")
    endif()
endforeach()
file(REMOVE_RECURSE "${work}")
if(failures)
    message(FATAL_ERROR "${failures}")
endif()
