# kestrune_add_test(name SOURCES a.cpp [b.cpp] LIBS kestrune::x ... [MAIN test_main_library] [THREADS])
# Every test links the shared test main (Qt offscreen, KESTRUNE_TESTING=1), or the given one. THREADS marks a
# test whose code runs on several threads: the thread_tests target builds those, and scripts/test-threads.sh
# runs them (label "threads") under ThreadSanitizer.
function(kestrune_add_test name)
    cmake_parse_arguments(ARG "THREADS" "MAIN" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_MAIN)
        set(ARG_MAIN kestrune_test_main)
    endif()
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${ARG_MAIN} GTest::gmock kestrune::warnings)
    target_compile_definitions(${name} PRIVATE KESTRUNE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    # Test discovery splits a list value into separate arguments, so the environment holds one variable; the
    # test mains set the offscreen platform themselves.
    set(properties ENVIRONMENT KESTRUNE_TESTING=1)
    if(ARG_THREADS)
        set_property(GLOBAL APPEND PROPERTY KESTRUNE_THREAD_TESTS ${name})
        list(APPEND properties LABELS threads)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
