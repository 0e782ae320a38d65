// What temperature curves cost while nothing changes: curves on both fans of
// the Intel example machine, whose sensors hold steady, for a while (60 s by
// default). The daemon's CPU time over that while against 0.2 % of one core,
// and the SMC exchanges of each tick (from the simulator's exchange trace)
// against the chosen sensors x 2 + 2 per fan, with the writes, which should
// be none, in the same run.
//
// Usage: daemon_curves [SECONDS]   (must run as root: the curves' sets need it)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "bench/daemon_round_trip.h"
#include "bench/startup_spawn.h"
#include "tests/support/process_probe.h"

namespace {

using namespace fanhelper;
using namespace fanhelper::bench;

const char* const kCurve = "CURVE all TC0P,TG0P 40:0,80:100\n";
constexpr int kChosenSensors = 2;
constexpr int kFans = 2;
// Applying a curve's first step engages the fan; what comes after is the
// steady state measured.
constexpr auto kSettle = std::chrono::seconds(3);

struct Exchanges {
    long total = 0, writes = 0, ticks = 0;
};

// Each tick reads every chosen sensor once, TC0P first.
Exchanges countFrom(const std::string& trace) {
    Exchanges counted;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        ++counted.total;
        counted.writes += line.rfind("write ", 0) == 0 ? 1 : 0;
        counted.ticks += line.rfind("read TC0P ", 0) == 0 ? 1 : 0;
    }
    return counted;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "daemon_curves must run as root\n");
        return 1;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
    const std::string dir = makeScratchDirectory();
    const std::string machine = dir + "/machine";
    copyFile(std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/intel-2fan.machine", machine);
    const std::string trace = dir + "/trace";
    const pid_t daemon = startDaemon(dir, machine, {"TARNWICK_SMC_SIM_TRACE=" + trace});
    const std::string socket = dir + "/s";

    const std::string accepted = roundTrip(socket, kCurve);
    std::this_thread::sleep_for(kSettle);
    const std::string held = roundTrip(socket, "HELD\n");
    const size_t before = readFile(trace).size();
    const long long cpuBefore = testing::cpuNanoseconds(daemon);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long cpuAfter = testing::cpuNanoseconds(daemon);
    const Exchanges counted = countFrom(readFile(trace).substr(before));

    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    std::filesystem::remove_all(dir);

    const double cpuSeconds = static_cast<double>(cpuAfter - cpuBefore) / 1e9;
    const double cpuShare = 100 * cpuSeconds / seconds;
    const double cpuGoal = 0.2;
    const double perTick =
        counted.ticks > 0 ? static_cast<double>(counted.total) / counted.ticks : 0;
    const double perTickGoal = kFans * (kChosenSensors * 2 + 2);
    std::printf("%s", accepted.c_str());
    std::printf("%s", held.c_str());
    std::printf("steady sensors, %.0f s, %ld ticks\n", seconds, counted.ticks);
    std::printf("  daemon cpu     %.2f ms = %.4f%% of one core  goal <= %.1f%%  ratio %.3f\n",
                cpuSeconds * 1000, cpuShare, cpuGoal, cpuShare / cpuGoal);
    std::printf(
        "  exchanges      %ld = %.2f per tick (%.2f per fan)  goal <= %.0f per tick (%d sensors x "
        "2 + 2, per fan)  ratio %.2f\n",
        counted.total, perTick, perTick / kFans, perTickGoal, kChosenSensors,
        perTick / perTickGoal);
    std::printf("  writes         %ld  goal 0\n", counted.writes);
    const bool met = cpuShare <= cpuGoal && perTick <= perTickGoal && counted.writes == 0 &&
                     counted.ticks > 0 && cpuBefore >= 0;
    std::printf("targets  %s\n", met ? "met" : "MISSED");
    return 0;
}
