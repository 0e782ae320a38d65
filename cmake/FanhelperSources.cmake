# Collects the sources of one area directory. Platform variants are sibling files:
#   *_darwin.cpp     only in Apple builds
#   *_nondarwin.cpp  everywhere except Apple builds
#   *_linux.cpp      only on Linux
# and a variant by build option:
#   *_with_simulator.cpp     only when FANHELPER_SIMULATOR is on
#   *_without_simulator.cpp  only when it is off
# The same rule serves the build and the Darwin compile check, which runs it
# in script mode (cmake -P) with APPLE set; that mode knows no
# CONFIGURE_DEPENDS.
if(CMAKE_SCRIPT_MODE_FILE)
    set(FANHELPER_GLOB_DEPENDS "")
else()
    set(FANHELPER_GLOB_DEPENDS CONFIGURE_DEPENDS)
endif()

# Test folders that only build on Linux: the throw-away root needs mount and
# PID namespaces, and the self-test's failure path needs the GNU linker's
# --wrap, which Apple's linker lacks.
set(FANHELPER_LINUX_ONLY_TEST_FOLDERS e2e/install e2e/selftest)

function(fanhelper_sources out_var dir)
    file(GLOB sources ${FANHELPER_GLOB_DEPENDS} "${dir}/*.cpp")
    set(result "")
    foreach(src IN LISTS sources)
        get_filename_component(name "${src}" NAME_WE)
        if(name MATCHES "_darwin$" AND NOT APPLE)
            continue()
        endif()
        if(name MATCHES "_nondarwin$" AND APPLE)
            continue()
        endif()
        if(name MATCHES "_linux$" AND NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
            continue()
        endif()
        if(name MATCHES "_with_simulator$" AND NOT FANHELPER_SIMULATOR)
            continue()
        endif()
        if(name MATCHES "_without_simulator$" AND FANHELPER_SIMULATOR)
            continue()
        endif()
        if(name STREQUAL "main")
            continue()
        endif()
        list(APPEND result "${src}")
    endforeach()
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

# fanhelper_area(NAME name DEPS deps... DEFINES defs... [SOURCES files...]) builds the static
# library fanhelper_<name> from the .cpp files of the calling directory, or from the given ones.
function(fanhelper_area)
    cmake_parse_arguments(AREA "" "NAME" "DEPS;DEFINES;SOURCES" ${ARGN})
    if(AREA_SOURCES)
        set(srcs ${AREA_SOURCES})
    else()
        fanhelper_sources(srcs "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    if(srcs)
        add_library(fanhelper_${AREA_NAME} STATIC ${srcs})
        target_include_directories(fanhelper_${AREA_NAME} PUBLIC "${PROJECT_SOURCE_DIR}")
        target_link_libraries(fanhelper_${AREA_NAME} PUBLIC ${AREA_DEPS})
        target_compile_definitions(fanhelper_${AREA_NAME} PUBLIC ${AREA_DEFINES})
    else()
        add_library(fanhelper_${AREA_NAME} INTERFACE)
        target_include_directories(fanhelper_${AREA_NAME} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(fanhelper_${AREA_NAME} INTERFACE ${AREA_DEPS})
        target_compile_definitions(fanhelper_${AREA_NAME} INTERFACE ${AREA_DEFINES})
    endif()
endfunction()

# The test folders (below tests/, as "<kind>/<folder>") that this platform
# builds, each one test program.
function(fanhelper_test_folders_here out_var tests_dir kind)
    file(GLOB folders LIST_DIRECTORIES true "${tests_dir}/${kind}/*")
    set(result "")
    foreach(folder IN LISTS folders)
        if(NOT IS_DIRECTORY "${folder}")
            continue()
        endif()
        get_filename_component(area "${folder}" NAME)
        if("${kind}/${area}" IN_LIST FANHELPER_LINUX_ONLY_TEST_FOLDERS AND
           NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
            continue()
        endif()
        list(APPEND result "${folder}")
    endforeach()
    set(${out_var} "${result}" PARENT_SCOPE)
endfunction()
