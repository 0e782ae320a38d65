# GoogleTest, GoogleMock and nlohmann-json (and the standard headers they
# bring) are a quarter of what clang spends on an unoptimised test file. With
# FANHELPER_TEST_PCH on they are precompiled once, in the test support
# library, and every test program (every executable linking that library,
# wherever below tests/ it is defined) starts from that one header.
#
# A precompiled header comes first in every file of the program, so a test
# file that forgot one of these includes still compiles there; a build with
# the option off (GCC's, by default) compiles every file as written and
# catches that. GCC 12 is left out since, from a precompiled libstdc++, it
# warns of that library's own inlined string copies as out of bounds or
# overread, which it does not without the header.

# Every target defined in DIR and the directories below it.
function(fanhelper_targets_below out_var dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        fanhelper_targets_below(below "${subdirectory}")
        list(APPEND targets ${below})
    endforeach()
    set(${out_var} "${targets}" PARENT_SCOPE)
endfunction()

# Deferred to the end of the tests/ directory, so that it sees the programs
# every folder below defines.
function(fanhelper_share_test_pch tests_dir)
    target_precompile_headers(fanhelper_test_support PRIVATE
        <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>)
    fanhelper_targets_below(targets "${tests_dir}")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(libraries ${target} LINK_LIBRARIES)
        if(type STREQUAL "EXECUTABLE" AND "fanhelper_test_support" IN_LIST libraries)
            target_precompile_headers(${target} REUSE_FROM fanhelper_test_support)
        endif()
    endforeach()
endfunction()
