#pragma once

// Process launching shared by the whole-process benchmarks.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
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

/// Starts the helper's daemon on the machine file `machine`, its socket
/// `<dir>/s`, performance state `<dir>/perf` and standard error `<dir>/err`,
/// with `extraEnvironment` besides; returns once its ready line is there.
/// `helper` is the build of the helper to run, this one's by default.
inline pid_t startDaemon(const std::string& dir, const std::string& machine,
                         const std::vector<std::string>& extraEnvironment = {},
                         const std::string& helper = FANHELPER_BINARY) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("TARNWICK_", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    env.push_back("TARNWICK_SMC_SIM=" + machine);
    env.push_back("TARNWICK_PERF_STATE=" + dir + "/perf");
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
    const std::vector<std::string> argv = {helper, "--daemon", "--socket", dir + "/s"};
    std::vector<char*> args, envp;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = dir + "/err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start the daemon\n");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && readFile(err).find(" ready ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

}  // namespace fanhelper::bench
