# Checks that scripts/check-includes.sh finds what compiles only thanks to the precompiled header: a source file
# that forgets an include, and a header that does, in a file that includes nothing else; and that it passes the
# files that include what they use.
# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<folder> -DCXX=<compiler> -P include_check_test.cmake
cmake_minimum_required(VERSION 3.25)

set(fixture "${SOURCE_DIR}/tests/fixtures/include_check")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${fixture}" -B "${WORK_DIR}" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The fixture does not configure:\n${output}")
endif()
execute_process(COMMAND env JOBS=2 "${SOURCE_DIR}/scripts/check-includes.sh" "${WORK_DIR}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(failures "")
if(status EQUAL 0)
    string(APPEND failures "The check passed\n")
endif()
foreach(file forgets_vector.cpp forgetful.h)
    if(NOT output MATCHES "check-includes: [^\n]*${file} does not compile without the precompiled header")
        string(APPEND failures "The check did not report ${file}\n")
    endif()
endforeach()
foreach(file complete.cpp complete.h includes_forgetful_header.cpp)
    if(output MATCHES "${file} does not compile")
        string(APPEND failures "The check reported ${file}, which includes what it uses\n")
    endif()
endforeach()
if(failures)
    message(FATAL_ERROR "${failures}The check said:\n${output}")
endif()
