// Parameter-block exchanges and wall time of reading the temperature sensors
// of the 2,000-key example machine through the built binary: the command
// line's `sensors`, and the daemon's first and second SENSORS (the first
// walks the key table, the second reads the kept keys). Exchanges are counted
// through TARNWICK_SMC_SIM_TRACE. Baselines from the same run: the daemon's
// PING, a round trip that touches no SMC, and its STATUS, a few dozen
// exchanges after the same opening of the file-backed machine that every SMC
// request pays (the simulator reads the whole machine file then).
//
// Usage: sensors_daemon [ROUNDS]   (default 5; a fresh daemon each round)

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_round_trip.h"
#include "bench/startup_spawn.h"

namespace {

using namespace fanhelper::bench;

/// The exchanges in a trace file: all of them and those that read a key's
/// code by its index (one per key of the table).
struct TraceCount {
    long all = 0;
    long index = 0;
};

TraceCount countTrace(const std::string& path) {
    TraceCount count;
    const std::string text = readFile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        ++count.all;
        count.index += text.compare(start, 6, "index ") == 0 ? 1 : 0;
        start = end + 1;
    }
    return count;
}

pid_t startDaemon(const std::string& dir, const std::vector<std::string>& environment) {
    const std::string socketPath = dir + "/s";
    const std::string log = dir + "/daemon.err";
    std::vector<std::string> argv = {FANHELPER_BINARY, "--daemon",      "--socket",
                                     socketPath,       "--allowed-uid", std::to_string(geteuid())};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "TARNWICK_", 9) != 0) {
            env.emplace_back(*entry);
        }
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> args, envp;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && readFile(log).find(" ready socket=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readFile(log).find(" ready socket=") == std::string::npos) {
        std::fprintf(stderr, "the daemon did not start: %s\n", readFile(log).c_str());
        std::exit(1);
    }
    return pid;
}

/// One measured step: the exchanges it made and its wall time, the smallest
/// of all rounds (the exchanges are the same in every round).
struct Step {
    TraceCount exchanges;
    double milliseconds = 1e300;
    std::string reply;
};

/// Runs `work`, then counts what it added to the trace file.
template <typename Work>
void measure(Step& step, const std::string& trace, Work work) {
    std::filesystem::remove(trace);
    const double start = monotonicSeconds();
    step.reply = work();
    step.milliseconds = std::min(step.milliseconds, (monotonicSeconds() - start) * 1e3);
    step.exchanges = countTrace(trace);
}

/// The keys of the machine's table: its key records, plus the `#KEY` count key
/// the simulator adds when the file does not list it.
long tableKeys(const std::string& machinePath) {
    const std::string text = readFile(machinePath);
    long keys = 0;
    bool listsCount = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        if (line.rfind("key ", 0) == 0) {
            ++keys;
            listsCount = listsCount || line.find("#KEY") != std::string::npos;
        }
        start = end + 1;
    }
    return listsCount ? keys : keys + 1;
}

long sensorsShown(const std::string& reply) {
    const size_t at = reply.find("sensors=");
    return at == std::string::npos ? -1 : std::atol(reply.c_str() + at + 8);
}

void print(const char* label, const Step& step, const std::string& target) {
    std::printf("%-24s %9ld %9ld %10.2f  %s\n", label, step.exchanges.all, step.exchanges.index,
                step.milliseconds, target.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: sensors_daemon [ROUNDS]\n");
        return 64;
    }
    const std::string dir = makeScratchDirectory();
    const std::string machine = dir + "/m.machine";
    const std::string trace = dir + "/trace";
    copyFile(
        std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/apple-silicon-2000keys.machine",
        machine);
    const std::vector<std::string> environment = {"TARNWICK_SMC_SIM=" + machine,
                                                  "TARNWICK_SMC_SIM_TRACE=" + trace,
                                                  "TARNWICK_PERF_STATE=" + dir + "/perf"};

    Step commandLine, ping, first, second, status;
    for (int round = 0; round < rounds; ++round) {
        measure(commandLine, trace,
                [&] { return (timedRun(FANHELPER_BINARY, {"sensors"}, environment), ""); });
        const pid_t daemon = startDaemon(dir, environment);
        const std::string socketPath = dir + "/s";
        measure(ping, trace, [&] { return roundTrip(socketPath, "PING\n"); });
        measure(first, trace, [&] { return roundTrip(socketPath, "SENSORS\n"); });
        measure(second, trace, [&] { return roundTrip(socketPath, "SENSORS\n"); });
        measure(status, trace, [&] { return roundTrip(socketPath, "STATUS\n"); });
        kill(daemon, SIGKILL);
        waitpid(daemon, nullptr, 0);
        if (first.reply != second.reply || sensorsShown(second.reply) <= 0) {
            std::fprintf(stderr, "unexpected SENSORS replies:\n%s%s", first.reply.c_str(),
                         second.reply.c_str());
            return 1;
        }
    }

    // The first SENSORS reads only the T span of the table by index, so the
    // table's size comes from the machine file.
    const long keys = tableKeys(machine);
    const long shown = sensorsShown(second.reply);
    // The second SENSORS reads every kept key twice, shown or not.
    const long kept = second.exchanges.all / 2;
    std::printf(
        "apple-silicon-2000keys.machine: %ld keys, %ld sensor keys kept, %ld sensors shown; "
        "wall time best of %d rounds\n",
        keys, kept, shown, rounds);
    std::printf("%-24s %9s %9s %10s  %s\n", "", "exchanges", "by index", "wall ms", "target");
    print("sensors (command line)", commandLine,
          "<= keys + 2 per sensor + c = " + std::to_string(keys + 2 * shown) + " + c");
    print("daemon PING (baseline)", ping, "");
    print("daemon STATUS (baseline)", status, "");
    print("daemon first SENSORS", first,
          "<= keys + 2 per sensor + c = " + std::to_string(keys + 2 * shown) + " + c");
    // A kept key that reads no temperature now (a power-gated cluster) is
    // read all the same: it may read one at the next look.
    print("daemon second SENSORS", second,
          "<= 2 per sensor = " + std::to_string(2 * shown) +
              "; 2 per kept key = " + std::to_string(2 * kept));
    std::printf(
        "second / first SENSORS: exchanges %.3f, wall time %.3f; second SENSORS / STATUS "
        "wall time %.2f\n",
        static_cast<double>(second.exchanges.all) / static_cast<double>(first.exchanges.all),
        second.milliseconds / first.milliseconds, second.milliseconds / status.milliseconds);
    std::filesystem::remove_all(dir);
    return 0;
}
