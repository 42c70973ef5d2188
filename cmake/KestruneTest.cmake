# kestrune_add_test(name SOURCES a.cpp [b.cpp] LIBS kestrune::x ...)
# Every test links the shared test main (Qt offscreen, KESTRUNE_TESTING=1).
function(kestrune_add_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} kestrune_test_main GTest::gmock kestrune::warnings)
    target_compile_definitions(${name} PRIVATE KESTRUNE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "KESTRUNE_TESTING=1;QT_QPA_PLATFORM=offscreen")
endfunction()
