# Checks that scripts/check-includes.sh finds what compiles only thanks to the precompiled header: a source file
# that forgets an include, and a header that does, in a file that includes nothing else; and that it passes the
# files that include what they use.
# cmake -DSOURCE_DIR=<repository> -DBINARY_DIR=<the tests' build folder> -DCXX=<compiler> -P include_check_test.cmake
cmake_minimum_required(VERSION 3.25)

# The fixture's build folder is made and removed here alone: a name of its own in the build folder, never a folder
# given, which may hold anything (a relative one would be taken from the current folder).
if(NOT IS_ABSOLUTE "${BINARY_DIR}")
    message(FATAL_ERROR "BINARY_DIR must be the whole path of the tests' build folder, not \"${BINARY_DIR}\"")
endif()
set(work "${BINARY_DIR}/include_check")
set(fixture "${SOURCE_DIR}/tests/fixtures/include_check")
file(REMOVE_RECURSE "${work}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${fixture}" -B "${work}" -G Ninja "-DCMAKE_CXX_COMPILER=${CXX}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "The fixture does not configure:\n${output}")
endif()
execute_process(COMMAND env JOBS=2 "${SOURCE_DIR}/scripts/check-includes.sh" "${work}"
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
