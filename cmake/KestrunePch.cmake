# Precompiled headers: most of a clean build's compile time went into parsing Qt, the standard library and
# GoogleTest again for every file, which a 2-core CI machine feels most. Each target with several C++ files uses
# a precompiled header made of what it links (with clang, one shared by every target of its kind); a target of one
# or two files would only pay for making it.
# On by default with clang (a clean sanitizer build: 65 CPU-minutes without, 40 with). GCC gains nothing from
# them: its release build of the first four libraries took 11.4 CPU-minutes with them against 10.1 without, and
# each library's precompiled header took 135 MB of disk.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(pch_default ON)
else()
    set(pch_default OFF)
endif()
option(KESTRUNE_PCH "Precompile the Qt, standard library and GoogleTest headers of every target" ${pch_default})

if(KESTRUNE_PCH)
    # ccache caches files built with a precompiled header only when the header carries no timestamps and it is
    # told to take the header's predefined macros and time macros as they are.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
    endif()
    if(CCACHE_PROGRAM)
        set(launcher ${CMAKE_COMMAND} -E env
            CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
    endif()
endif()

set(KESTRUNE_CORE_PRECOMPILED_HEADERS
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QObject> <QSet> <QString> <QStringList>
    <QStringView> <QUrl>
    <algorithm> <array> <atomic> <chrono> <cmath> <cstring> <functional> <memory> <mutex> <optional> <span>
    <string> <string_view> <utility> <vector>)
set(KESTRUNE_GUI_PRECOMPILED_HEADERS <QColor> <QFont> <QFontMetricsF> <QImage> <QPainter> <QTextLayout>)
set(KESTRUNE_WIDGETS_PRECOMPILED_HEADERS <QApplication> <QLabel> <QWidget>)
set(KESTRUNE_TEST_PRECOMPILED_HEADERS <gtest/gtest.h> <QTemporaryDir>)

# Every library a target reaches, with the ones it links privately, resolved through aliases.
function(_kestrune_link_closure target out)
    set(seen)
    get_target_property(pending ${target} LINK_LIBRARIES)
    while(pending)
        list(POP_FRONT pending library)
        if(NOT library OR NOT TARGET ${library})
            continue()
        endif()
        get_target_property(aliased ${library} ALIASED_TARGET)
        if(aliased)
            set(library ${aliased})
        endif()
        if(library IN_LIST seen)
            continue()
        endif()
        list(APPEND seen ${library})
        get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND pending ${interface})
        endif()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_kestrune_precompile_target target)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    if(count LESS 3)
        return()
    endif()
    _kestrune_link_closure(${target} closure)
    set(headers ${KESTRUNE_CORE_PRECOMPILED_HEADERS})
    set(libraries Qt6::Core)
    if(Qt6::Gui IN_LIST closure)
        list(APPEND headers ${KESTRUNE_GUI_PRECOMPILED_HEADERS})
        list(APPEND libraries Qt6::Gui)
    endif()
    if(Qt6::Widgets IN_LIST closure)
        list(APPEND headers ${KESTRUNE_WIDGETS_PRECOMPILED_HEADERS})
        list(APPEND libraries Qt6::Widgets)
    endif()
    if(GTest::gtest IN_LIST closure)
        list(APPEND headers ${KESTRUNE_TEST_PRECOMPILED_HEADERS})
        list(APPEND libraries GTest::gtest)
    endif()
    # Only for the C++ files: a target may hold C files too.
    list(TRANSFORM headers REPLACE "^(.*)>$" "$<$<COMPILE_LANGUAGE:CXX>:\\1$<ANGLE-R>>")
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        _kestrune_share_precompiled_header(${target} "${headers}" "${libraries}")
    else()
        target_precompile_headers(${target} PRIVATE ${headers})
    endif()
endfunction()

# Targets that precompile the same headers with the same options of their own share one precompiled header, made
# by a target of one empty file: the 33 targets of a sanitizer build made 33 precompiled headers of 6 kinds, each
# as costly as compiling a large file. Clang takes a precompiled header made with fewer definitions than the file
# it serves: those of the file are added, and only a macro defined differently in both fails the build. So the
# maker has the definitions that every target of its kind has (the libraries' "QT_CORE_LIB" and so on), and
# nothing a target defines for itself reaches another. GCC requires the same definitions: each target keeps its own.
function(_kestrune_share_precompiled_header target headers libraries)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT options)
        set(options)
    endif()
    string(MD5 kind "${headers};${options}")
    string(SUBSTRING ${kind} 0 8 kind)
    set(maker kestrune_precompiled_${kind})
    if(NOT TARGET ${maker})
        set(empty ${PROJECT_BINARY_DIR}/kestrune_precompiled/empty.cpp)
        if(NOT EXISTS ${empty})
            file(WRITE ${empty} "// Made only to build the precompiled header that other targets share.\n")
        endif()
        add_library(${maker} OBJECT ${empty})
        target_link_libraries(${maker} PRIVATE ${libraries} kestrune::warnings)
        target_compile_options(${maker} PRIVATE ${options})
        set_target_properties(${maker} PROPERTIES AUTOMOC OFF)
        target_precompile_headers(${maker} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${maker})
endfunction()

# Called once, after every target exists, so that each target's headers follow what it links.
function(kestrune_precompile_all_targets)
    if(NOT KESTRUNE_PCH)
        return()
    endif()
    set(folders ${PROJECT_SOURCE_DIR})
    while(folders)
        list(POP_FRONT folders folder)
        get_directory_property(targets DIRECTORY ${folder} BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            _kestrune_precompile_target(${target})
        endforeach()
        get_directory_property(subfolders DIRECTORY ${folder} SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
    endwhile()
endfunction()
