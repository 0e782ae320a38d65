# cmake -P cmake/DarwinSources.cmake prints, one a line, every source file an
# Apple build compiles: the areas' libraries, the executable's entry, the
# example client, the benchmarks, the test support and the test folders that
# build on a Mac. Same rules as the build, with the simulator on (as the
# tests need it) and the simulator-off variants added, as a Mac release
# compiles them.
cmake_minimum_required(VERSION 3.25)
set(APPLE TRUE)
set(CMAKE_SYSTEM_NAME Darwin)
set(FANHELPER_SIMULATOR ON)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${root}/cmake/FanhelperSources.cmake")

set(all "")
# An area is a folder whose CMakeLists.txt makes its library.
file(GLOB area_lists "${root}/*/CMakeLists.txt")
foreach(list_file IN LISTS area_lists)
    file(READ "${list_file}" text)
    if(text MATCHES "fanhelper_area\\(")
        get_filename_component(dir "${list_file}" DIRECTORY)
        fanhelper_sources(srcs "${dir}")
        list(APPEND all ${srcs})
        # Its subfolders without a library of their own are part of it.
        file(GLOB parts LIST_DIRECTORIES true "${dir}/*")
        foreach(part IN LISTS parts)
            if(IS_DIRECTORY "${part}" AND NOT EXISTS "${part}/CMakeLists.txt")
                fanhelper_sources(srcs "${part}")
                list(APPEND all ${srcs})
            endif()
        endforeach()
    endif()
endforeach()
list(APPEND all "${root}/cli/main.cpp")
file(GLOB without_simulator "${root}/*/*_without_simulator.cpp")
list(APPEND all ${without_simulator})
# The example client (C) and the benchmarks, which an Apple build makes too.
file(GLOB examples "${root}/examples/*/*.c")
file(GLOB benchmarks "${root}/bench/*.cpp" "${root}/bench/*.c")
list(APPEND all ${examples} ${benchmarks})
fanhelper_sources(support "${root}/tests/support")
list(APPEND all ${support})
foreach(kind unit e2e)
    fanhelper_test_folders_here(folders "${root}/tests" ${kind})
    foreach(folder IN LISTS folders)
        file(GLOB srcs "${folder}/*.cpp")
        list(APPEND all ${srcs})
    endforeach()
endforeach()
# The interleaving test builds on a Mac as well.
file(GLOB interleaving "${root}/tests/interleaving/*.cpp")
list(APPEND all ${interleaving})
list(SORT all)
foreach(src IN LISTS all)
    file(RELATIVE_PATH rel "${root}" "${src}")
    message("${rel}")
endforeach()
