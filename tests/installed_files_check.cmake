# Checks the files installed beside the program: the acknowledgements name every npm package built in, with its
# pinned version, and every library and font family that comes from Debian; the desktop entry names exactly one
# main category, so that menus file it in one place.
# cmake -DSOURCE_DIR=<repository> -P installed_files_check.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${SOURCE_DIR}/resources/Acknowledgements.txt" acknowledgements)
set(failures "")

file(STRINGS "${SOURCE_DIR}/scripts/npm-packages.txt" packages REGEX "^[^#].*@")
foreach(line IN LISTS packages)
    string(REGEX MATCH "^([^ ]+)@([^ ]+)" spec "${line}")
    set(wanted "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    string(FIND "${acknowledgements}" "${wanted}" at)
    if(at LESS 0)
        string(APPEND failures "Acknowledgements.txt does not name the npm package \"${wanted}\"\n")
    endif()
endforeach()

foreach(work "Qt 6" "cmark-gfm" "tree-sitter," "simdjson" "SQLite" "ICU" "JetBrains Mono" "Open Sans" "Noto Color Emoji")
    string(FIND "${acknowledgements}" "${work}" at)
    if(at LESS 0)
        string(APPEND failures "Acknowledgements.txt does not name ${work}\n")
    endif()
endforeach()

file(READ "${SOURCE_DIR}/resources/kestrune.desktop" entry)
string(REGEX MATCH "(^|\n)Categories=([^\n]*)" line "${entry}")
set(categories "${CMAKE_MATCH_2}") # ";"-separated: a CMake list already
set(main_categories AudioVideo Audio Video Development Education Game Graphics Network Office Science Settings
    System Utility)
set(found "")
foreach(category IN LISTS categories)
    if(category IN_LIST main_categories)
        list(APPEND found ${category})
    endif()
endforeach()
list(LENGTH found count)
if(NOT count EQUAL 1)
    string(APPEND failures "kestrune.desktop names ${count} main categories (${found}); it must name one\n")
endif()

if(failures)
    message(FATAL_ERROR "${failures}")
endif()
