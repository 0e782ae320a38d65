#pragma once

// Process launching shared by the whole-process benchmarks.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/executable_path.h"

extern char** environ;

namespace fanhelper::bench {

inline double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Runs `path` with `arguments` and the extra environment entries, both
/// output streams sent to /dev/null. Returns the wall time from spawn to the
/// end of waitpid; exits the benchmark when the child cannot be run or fails
/// with an unexpected status.
inline double timedRun(const std::string& path, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& extraEnvironment, int expectedStatus = 0) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    for (std::string& argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("TARNWICK_", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment) {
        environmentPointers.push_back(entry.data());
    }
    environmentPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    double start = monotonicSeconds();
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argvPointers.data(),
                              environmentPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", path.c_str());
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = monotonicSeconds() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expectedStatus) {
        std::fprintf(stderr, "%s %s ended with status %d, expected %d\n", path.c_str(),
                     arguments.empty() ? "" : arguments.front().c_str(),
                     WIFEXITED(status) ? WEXITSTATUS(status) : -1, expectedStatus);
        std::exit(1);
    }
    return elapsed;
}

/// A fresh directory for one benchmark run's machine files.
inline std::string makeScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fanhelper-bench-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void copyFile(const std::string& from, const std::string& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

/// The directory of the running benchmark, where its sibling programs live.
inline std::string ownDirectory() {
    return std::filesystem::path(runningExecutablePath().value_or("")).parent_path();
}

}  // namespace fanhelper::bench
