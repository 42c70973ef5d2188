# Builds the pinned tree-sitter grammars from the npm cache that scripts/fetch-npm.sh fills, and copies
# their highlight queries into the build's resources.
#
# kestrune_tree_sitter_grammars(TARGET <lib> QUERY_DIR <dir> LANGUAGES <name>...)
#   <lib>        static library with every grammar's parser (and external scanner)
#   <dir>        gets <name>/highlights.scm for every language
#   <name>       grammar package suffix: "python" for tree-sitter-python
# The version of each package comes from scripts/npm-packages.txt, so the list there is the only pin;
# configuring fails with a clear message when a grammar is not fetched yet or is too new for the runtime.

include(${CMAKE_CURRENT_LIST_DIR}/KestruneNpm.cmake)

function(kestrune_tree_sitter_grammars)
    cmake_parse_arguments(ARG "" "TARGET;QUERY_DIR" "LANGUAGES" ${ARGN})

    # The newest grammar ABI the installed runtime loads.
    file(STRINGS "${TreeSitter_INCLUDEDIR}/tree_sitter/api.h" runtime_line
        REGEX "^#define TREE_SITTER_LANGUAGE_VERSION [0-9]+")
    string(REGEX MATCH "[0-9]+$" runtime_version "${runtime_line}")
    if(NOT runtime_version)
        message(FATAL_ERROR "Cannot read TREE_SITTER_LANGUAGE_VERSION from ${TreeSitter_INCLUDEDIR}/tree_sitter/api.h")
    endif()

    set(sources)
    foreach(language IN LISTS ARG_LANGUAGES)
        set(package "tree-sitter-${language}")
        kestrune_npm_package(root ${package})
        set(parser "${root}/src/parser.c")
        set(query "${root}/queries/highlights.scm")
        if(NOT EXISTS "${parser}" OR NOT EXISTS "${query}")
            message(FATAL_ERROR "${root} lacks src/parser.c or queries/highlights.scm")
        endif()

        # The version sits near the top of the generated parser; reading only the head keeps
        # configuring quick with parsers of many megabytes.
        file(STRINGS "${parser}" version_line LIMIT_INPUT 8192 REGEX "^#define LANGUAGE_VERSION [0-9]+")
        string(REGEX MATCH "[0-9]+$" language_version "${version_line}")
        if(NOT language_version)
            message(FATAL_ERROR "${parser} does not define LANGUAGE_VERSION")
        endif()
        if(language_version GREATER runtime_version)
            message(FATAL_ERROR
                "${package} was generated for tree-sitter language version ${language_version}, "
                "but the installed runtime loads at most version ${runtime_version}. Pin a grammar release "
                "generated for version ${runtime_version} or older in scripts/npm-packages.txt.")
        endif()

        list(APPEND sources "${parser}")
        foreach(scanner scanner.c scanner.cc)
            if(EXISTS "${root}/src/${scanner}")
                list(APPEND sources "${root}/src/${scanner}")
            endif()
        endforeach()
        configure_file("${query}" "${ARG_QUERY_DIR}/${language}/highlights.scm" COPYONLY)
    endforeach()

    # Generated parsers are large third-party code: build them optimised, without sanitizers, debug
    # information or warnings, whatever the build type. Each includes "tree_sitter/parser.h" from its own
    # folder, so every grammar compiles with the header it ships.
    add_library(${ARG_TARGET} STATIC ${sources})
    set_target_properties(${ARG_TARGET} PROPERTIES AUTOMOC OFF)
    target_compile_options(${ARG_TARGET} PRIVATE -O1 -g0 -w -fno-sanitize=all)
endfunction()
