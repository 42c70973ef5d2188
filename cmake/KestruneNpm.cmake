# The cache that scripts/fetch-npm.sh fills, found the same way the script finds it.
if(DEFINED ENV{KESTRUNE_NPM_CACHE} AND NOT "$ENV{KESTRUNE_NPM_CACHE}" STREQUAL "")
    set(_kestrune_npm_cache_default $ENV{KESTRUNE_NPM_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_kestrune_npm_cache_default $ENV{XDG_CACHE_HOME}/kestrune-npm)
else()
    set(_kestrune_npm_cache_default $ENV{HOME}/.cache/kestrune-npm)
endif()
set(KESTRUNE_NPM_CACHE ${_kestrune_npm_cache_default} CACHE PATH
    "Folder where scripts/fetch-npm.sh unpacks the pinned npm packages")

# kestrune_npm_package(<out-var> <name>): the folder where scripts/fetch-npm.sh unpacked the version of <name>
# pinned in scripts/npm-packages.txt. Configuring fails with a clear message when it is not there yet.
function(kestrune_npm_package out name)
    file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/npm-packages.txt pins REGEX "^${name}@")
    if(NOT pins)
        message(FATAL_ERROR "${name} is not pinned in scripts/npm-packages.txt")
    endif()
    list(GET pins 0 pin)
    string(REGEX REPLACE "[ \t].*$" "" pin "${pin}")
    set(cache ${KESTRUNE_NPM_CACHE})
    if(NOT EXISTS ${cache}/${pin}/.complete)
        message(FATAL_ERROR "${pin} is missing from ${cache}: run scripts/setup.sh first")
    endif()
    set(${out} ${cache}/${pin} PARENT_SCOPE)
endfunction()
