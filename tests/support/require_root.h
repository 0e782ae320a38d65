#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

/// Skips the rest of the test when it does not run as root, so that a normal
/// user (a Mac CI runner before its sudo pass) runs everything else. What
/// needs root here: writing the simulated SMC (it answers a normal user as
/// the kernel does), renicing below the current value, giving a file or a
/// socket to another user, and running a child as one. A macro, since
/// GTEST_SKIP() ends only the function it is written in.
#define FANHELPER_REQUIRE_ROOT()          \
    do {                                  \
        if (::geteuid() != 0) {           \
            GTEST_SKIP() << "needs root"; \
        }                                 \
    } while (false)
