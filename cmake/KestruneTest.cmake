# kestrune_add_test(name [GUI] SOURCES a.cpp [b.cpp] LIBS kestrune::x ...)
# Every test links the shared test main (Qt offscreen, KESTRUNE_TESTING=1); GUI tests get one with a
# QApplication, for widgets.
function(kestrune_add_test name)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_SOURCES)
        set(ARG_SOURCES ${name}.cpp)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    if(ARG_GUI)
        set(test_main kestrune_gui_test_main)
    else()
        set(test_main kestrune_test_main)
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${test_main} GTest::gmock kestrune::warnings)
    target_compile_definitions(${name} PRIVATE KESTRUNE_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "KESTRUNE_TESTING=1;QT_QPA_PLATFORM=offscreen")
endfunction()
