# kestrune_add_test(name [SOURCES a.cpp ...] LIBS kestrune::x ... [MAIN test_main_library] [THREADS]
#                   [DEFINITIONS NAME=value ...] [DEPENDS target ...])
# Every test links the shared test main (Qt offscreen, KESTRUNE_TESTING=1), or the given one. The tests of one
# folder are linked into one executable, "<folder>_tests": a clean build then links far less (one link and one
# listing per folder), and CTest runs each suite in a process of its own. So the test files of a folder share a
# main, keep their helpers in an anonymous namespace and give their suites unique names. THREADS marks code that runs on
# several threads: the thread_tests target builds those executables, and scripts/test-threads.sh runs them (label
# "threads") under ThreadSanitizer. DEFINITIONS and DEPENDS apply to the folder's executable.
set(KESTRUNE_TEST_GENERATED_DIR ${PROJECT_BINARY_DIR}/tests/generated)
set(KESTRUNE_LIST_SUITES ${CMAKE_CURRENT_LIST_DIR}/KestruneListSuites.cmake)
file(CONFIGURE OUTPUT ${KESTRUNE_TEST_GENERATED_DIR}/kestrune_fixtures.h
    CONTENT "#pragma once\n#define KESTRUNE_FIXTURES \"${PROJECT_SOURCE_DIR}/tests/fixtures\"\n")

function(kestrune_add_test name)
    cmake_parse_arguments(ARG "THREADS" "MAIN" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
    if(NOT ARG_MAIN)
        set(ARG_MAIN kestrune_test_main)
    endif()
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
    set(target ${folder}_tests)

    if(NOT TARGET ${target})
        add_executable(${target})
        target_link_libraries(${target} PRIVATE ${ARG_MAIN} GTest::gmock kestrune::warnings)
        target_include_directories(${target} PRIVATE ${KESTRUNE_TEST_GENERATED_DIR})
        # A test's own code runs once per case: optimising it cost a third of a clean build's compile time and
        # saved nothing measurable. The code under test keeps the build's optimisation.
        target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
        set_target_properties(${target} PROPERTIES KESTRUNE_TEST_MAIN ${ARG_MAIN})
        # Discovery is set up once the folder has added all its tests, when their labels are known. A deferred
        # call reads its arguments when it runs, hence the name is written into it now.
        cmake_language(EVAL CODE "cmake_language(DEFER CALL kestrune_discover_tests ${target})")
    else()
        get_target_property(main ${target} KESTRUNE_TEST_MAIN)
        if(NOT main STREQUAL ARG_MAIN)
            message(FATAL_ERROR "${name}: the tests of ${folder} share one executable and its main: MAIN ${main}")
        endif()
    endif()

    target_sources(${target} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS})
    if(ARG_DEFINITIONS)
        target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    endif()
    if(ARG_DEPENDS)
        add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    if(ARG_THREADS)
        set_target_properties(${target} PROPERTIES KESTRUNE_TEST_THREADS ON)
    endif()
endfunction()

function(kestrune_discover_tests target)
    # The environment is one variable; the test mains set the offscreen platform themselves.
    set(properties "ENVIRONMENT KESTRUNE_TESTING=1")
    get_target_property(threads ${target} KESTRUNE_TEST_THREADS)
    if(threads)
        set_property(GLOBAL APPEND PROPERTY KESTRUNE_THREAD_TESTS ${target})
        string(APPEND properties " LABELS threads")
    endif()
    # The suites are listed once the executable is built; CTest reads the list through an include file that
    # says so when the executable is missing.
    set(suites ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E env KESTRUNE_TESTING=1
            ${CMAKE_COMMAND} -DEXECUTABLE=$<TARGET_FILE:${target}> -DOUTPUT=${suites} "-DPROPERTIES=${properties}"
            -P ${KESTRUNE_LIST_SUITES}
        BYPRODUCTS ${suites}
        VERBATIM)
    set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
    file(WRITE ${include}
        "if(EXISTS [==[${suites}]==])\n"
        "    include([==[${suites}]==])\n"
        "else()\n"
        "    add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
endfunction()
