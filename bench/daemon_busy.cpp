// PING and STATUS latency from eight clients at once, first with the daemon
// idle, then while it runs a fan command of half a minute (SET 50 on a
// machine whose fans refuse manual mode, so the command goes through the
// whole unlock path and fails), in one run. Also the fan command's own wall
// time beside the waits the fan protocol demands on that path, measured
// in-process on the same machine text with a clock that records each sleep.
//
// Usage: daemon_busy [IDLE_SECONDS] [BASELINE]   (default 3; must run as
// root, SET needs it). BASELINE is another build of the helper (e.g. the one
// before a change): its daemon runs beside this build's, and the idle phase
// is measured on both in turns, a slice at a time, so that the machine's load
// falls on both alike. Both run as copies made here: a binary the linker has
// just written measures differently from a copy of it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_round_trip.h"
#include "bench/startup_spawn.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/fake_clock.h"

extern char** environ;

namespace {

using namespace fanhelper;
using namespace fanhelper::bench;
using Steady = std::chrono::steady_clock;

constexpr int kClients = 8;
// Each client sends its next request this long after the last one began (or
// at once when that one took longer), as apps that poll do, only much more
// often: eight of them offer 800 requests a second.
constexpr auto kPace = std::chrono::milliseconds(10);
const std::string kPong = "OK tarnwick-fan-daemon v2\n";

double mandatedWaits(const std::string& machineText) {
    testing::FakeClock clock;  // the current clock while it lives
    auto transport = makeInMemoryMachine(machineText, "bench");
    if (!transport.ok()) {
        std::fprintf(stderr, "%s\n", transport.error().diagnostic().c_str());
        std::exit(1);
    }
    std::shared_ptr<SMC> smc = SMC::create(transport.value());
    (void)performSet(*smc, discoverFans(*smc), 50);
    return clock.totalSlept();
}

struct Samples {
    std::vector<double> pingUs, statusUs;
    long wrong = 0;
};

// Each client alternates PING and STATUS until `stop`, at its pace, keeping
// its own samples; with `pingOnly`, PING in place of STATUS too (the minimal
// server's samples, all of them PING's).
Samples hammer(const std::string& socket, const std::atomic<bool>& stop, bool pingOnly = false) {
    std::vector<std::thread> clients;
    std::vector<Samples> each(kClients);
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&socket, &stop, pingOnly, &mine = each[static_cast<size_t>(c)]] {
            while (!stop) {
                for (bool asked : {false, true}) {
                    const bool status = asked && !pingOnly;
                    const auto t0 = Steady::now();
                    const auto next = t0 + kPace;
                    const std::string reply = roundTrip(socket, status ? "STATUS\n" : "PING\n");
                    const double us =
                        std::chrono::duration<double, std::micro>(Steady::now() - t0).count();
                    const bool right = status ? reply.rfind("OK fans=2 ", 0) == 0 : reply == kPong;
                    mine.wrong += right ? 0 : 1;
                    (status ? mine.statusUs : mine.pingUs).push_back(us);
                    std::this_thread::sleep_until(next);
                }
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    Samples all;
    for (const Samples& s : each) {
        all.pingUs.insert(all.pingUs.end(), s.pingUs.begin(), s.pingUs.end());
        all.statusUs.insert(all.statusUs.end(), s.statusUs.begin(), s.statusUs.end());
        all.wrong += s.wrong;
    }
    return all;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) {
        return {};
    }
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back(),
            us.size()};
}

void print(const char* what, const Figures& f) {
    std::printf("  %-14s p50 %8.1f us  p99 %8.1f us  max %8.1f us  (%zu requests)\n", what, f.p50,
                f.p99, f.max, f.count);
}

// A daemon of one build, on a machine and in a directory of its own.
struct Daemon {
    std::string name;
    std::string dir;
    pid_t pid = -1;
    Samples idle;
};

// The benchmarks' minimal C server on `socket`, once it listens.
pid_t startMinimalServer(const std::string& socket) {
    const std::string program = ownDirectory() + "/minimal_ping_server";
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>(socket.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        std::exit(1);
    }
    for (int i = 0; i < 500 && roundTrip(socket, "PING\n") != kPong; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

Daemon startCopy(const std::string& name, const std::string& helper, const std::string& dir,
                 const std::string& machineText) {
    Daemon daemon{name, dir + "/" + name, -1, {}};
    std::filesystem::create_directory(daemon.dir);
    const std::string machine = daemon.dir + "/machine";
    {
        std::FILE* file = std::fopen(machine.c_str(), "w");
        std::fputs(machineText.c_str(), file);
        std::fclose(file);
    }
    const std::string copy = daemon.dir + "/helper";
    copyFile(helper, copy);
    daemon.pid = startDaemon(daemon.dir, machine, {}, copy);
    return daemon;
}

void append(Samples& to, const Samples& from) {
    to.pingUs.insert(to.pingUs.end(), from.pingUs.begin(), from.pingUs.end());
    to.statusUs.insert(to.statusUs.end(), from.statusUs.begin(), from.statusUs.end());
    to.wrong += from.wrong;
}

Samples hammerFor(const std::string& socket, double seconds, bool pingOnly = false) {
    std::atomic<bool> stop{false};
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        stop = true;
    });
    Samples samples = hammer(socket, stop, pingOnly);
    timer.join();
    return samples;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "daemon_busy must run as root\n");
        return 1;
    }
    const double idleSeconds = argc > 1 ? std::atof(argv[1]) : 3;
    const std::string dir = makeScratchDirectory();
    const std::string machineText =
        readFile(std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/refuses-manual.machine");
    const double waits = mandatedWaits(machineText);
    std::vector<Daemon> daemons;
    daemons.push_back(startCopy("this", FANHELPER_BINARY, dir, machineText));
    if (argc > 2) {
        daemons.push_back(startCopy("baseline", argv[2], dir, machineText));
    }

    // The floor these cores give whatever answers: the minimal C server,
    // PING alone, in the same turns.
    const std::string floorSocket = dir + "/minimal.sock";
    const pid_t floorServer = startMinimalServer(floorSocket);
    Samples floor;

    // The idle phase in slices, taking turns.
    constexpr int kSlices = 6;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (Daemon& daemon : daemons) {
            append(daemon.idle, hammerFor(daemon.dir + "/s", idleSeconds / kSlices));
        }
        append(floor, hammerFor(floorSocket, idleSeconds / kSlices, /*pingOnly=*/true));
    }
    kill(floorServer, SIGKILL);
    waitpid(floorServer, nullptr, 0);

    Daemon& measured = daemons.front();
    const std::string socket = measured.dir + "/s";
    std::atomic<bool> stop{false};
    double commandSeconds = 0;
    std::string commandReply;
    std::thread command([&] {
        const auto t0 = Steady::now();
        commandReply = roundTrip(socket, "SET 50\n");
        commandSeconds = std::chrono::duration<double>(Steady::now() - t0).count();
        stop = true;
    });
    // The clients start once the command is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Samples busy = hammer(socket, stop);
    command.join();

    for (Daemon& daemon : daemons) {
        kill(daemon.pid, SIGKILL);
        waitpid(daemon.pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);

    std::printf(
        "%d clients at once, each alternating PING and STATUS every %lld ms (fresh "
        "connection each)\n",
        kClients, static_cast<long long>(kPace.count()));
    long wrong = busy.wrong;
    for (const Daemon& daemon : daemons) {
        std::printf("idle, %.0f s in %d slices, %s build\n", idleSeconds, kSlices,
                    daemon.name.c_str());
        print("PING", figures(daemon.idle.pingUs));
        print("STATUS", figures(daemon.idle.statusUs));
        wrong += daemon.idle.wrong;
    }
    const Figures idlePing = figures(measured.idle.pingUs);
    const Figures idleStatus = figures(measured.idle.statusUs);
    if (daemons.size() > 1) {
        const Figures basePing = figures(daemons.back().idle.pingUs);
        const Figures baseStatus = figures(daemons.back().idle.statusUs);
        std::printf(
            "  ratio this/baseline  p50 PING %.2fx  STATUS %.2fx  p99 PING %.2fx  "
            "STATUS %.2fx\n",
            idlePing.p50 / basePing.p50, idleStatus.p50 / baseStatus.p50,
            idlePing.p99 / basePing.p99, idleStatus.p99 / baseStatus.p99);
    }
    std::printf("idle, the minimal C server, PING alone (the floor of these cores)\n");
    print("PING", figures(floor.pingUs));
    wrong += floor.wrong;
    const Figures busyPing = figures(busy.pingUs), busyStatus = figures(busy.statusUs);
    std::printf("during SET 50 on refuses-manual (%s), this build\n",
                commandReply.substr(0, commandReply.find('\n')).c_str());
    print("PING", busyPing);
    print("STATUS", busyStatus);
    std::printf("  ratio busy/idle p99  PING %.2fx  STATUS %.2fx\n", busyPing.p99 / idlePing.p99,
                busyStatus.p99 / idleStatus.p99);
    std::printf("fan command  wall %.3f s  waits %.3f s  ratio %.4fx\n", commandSeconds, waits,
                commandSeconds / waits);
    const double worst = std::max(busyPing.max, busyStatus.max);
    const bool idleMet = idlePing.p99 <= 1000 && idleStatus.p99 <= 2000;
    const bool p99Met = busyPing.p99 < 1000 && busyStatus.p99 < 1000 &&
                        busyPing.p99 <= 2 * idlePing.p99 && busyStatus.p99 <= 2 * idleStatus.p99;
    std::printf(
        "targets  idle p99 PING <= 1 ms, STATUS <= 2 ms: %s  busy p99 < 1 ms and <= 2x idle: %s"
        "  none > 50 ms: %s  every reply: %s  command <= 1.01x waits: %s\n",
        idleMet ? "met" : "MISSED", p99Met ? "met" : "MISSED", worst <= 50000 ? "met" : "MISSED",
        wrong == 0 ? "met" : "MISSED", commandSeconds <= 1.01 * waits ? "met" : "MISSED");
    return 0;
}
