// A daemon killed or stopped at moments walked across a whole fan command:
// whenever it ends, no fan is left manual and Ftst is released, by its own
// stop or by the daemon started after it. Each walk runs its moments side by
// side, one daemon and one machine each, so it takes one command's time.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

/// One daemon of a walk, on its own copy of a machine.
struct Walker {
    explicit Walker(const std::string& text) : machine(dir.write("machine", text)) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine};
        daemon = std::make_unique<RunningDaemon>(options);
    }

    /// A daemon on the same machine and state file, as launchd starts after
    /// one that died.
    std::unique_ptr<RunningDaemon> successor() const {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine,
                       "TARNWICK_PERF_STATE=" + daemon->dir().file("perf")};
        return std::make_unique<RunningDaemon>(options);
    }

    TempDir dir;
    std::string machine;
    std::unique_ptr<RunningDaemon> daemon;
};

/// `request` sent to the daemon at `socket` and its reply, or "" when the
/// daemon is gone already: a moment of 0 may kill it before the request
/// connects.
std::string requestOfAMaybeKilledDaemon(const std::string& socket, const std::string& request) {
    const int fd = connectTo(socket);
    if (fd < 0) {
        return "";
    }
    (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[1024];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

/// Starts one daemon per moment on `machine`, sends each `request` at once
/// and `signal` at its moment (seconds after the requests went out), and
/// waits for every reply, which a killed daemon leaves empty. The moments
/// come in order.
std::vector<std::unique_ptr<Walker>> walk(const std::string& machine, const std::string& request,
                                          int signal, const std::vector<double>& moments) {
    std::vector<std::unique_ptr<Walker>> walkers;
    for (size_t i = 0; i < moments.size(); ++i) {
        walkers.push_back(std::make_unique<Walker>(machine));
    }
    std::vector<std::future<std::string>> replies;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& walker : walkers) {
        const std::string socket = walker->daemon->socketPath();
        replies.push_back(std::async(std::launch::async, [socket, request] {
            return requestOfAMaybeKilledDaemon(socket, request);
        }));
    }
    for (size_t i = 0; i < moments.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration<double>(moments[i]));
        kill(walkers[i]->daemon->process().pid(), signal);
    }
    for (auto& reply : replies) {
        reply.get();
    }
    return walkers;
}

std::vector<double> stride(double from, double to, double step) {
    std::vector<double> moments;
    for (double at = from; at <= to + 1e-9; at += step) {
        moments.push_back(at);
    }
    return moments;
}

// A daemon killed at any moment of a SET has recorded every fan it may have
// left manual, and Ftst, before it wrote them: the next daemon hands them all
// back before it serves. On the default machine a SET takes 5.5 s (fan 0
// waits for its unlock, fan 1's plain write then takes: the moments from 5.0
// to 5.25 s fall there); on intel-2fan about 30 ms, nearly all of it the
// record's and the machine file's syncs.
TEST(StoppedMidSet, TheDaemonAfterOneKilledAnywhereInASetHandsEveryFanBack) {
    FANHELPER_REQUIRE_ROOT();
    struct Machine {
        const char* name;
        std::string text;
        std::vector<double> moments;
        std::string modes;
    };
    std::vector<double> onDefault = stride(0.1, 5.7, 0.4);
    for (double at : {5.05, 5.15, 5.2, 5.25}) {
        onDefault.push_back(at);
    }
    std::sort(onDefault.begin(), onDefault.end());
    const Machine machines[] = {
        {"default", defaultMachineText(), onDefault, "mode=0 mode=0 ftst=0\n"},
        {"intel-2fan", exampleMachine("intel-2fan"), stride(0, 0.04, 0.002),
         "mode=0 mode=0 ftst=absent\n"},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.name);
        auto walkers = walk(machine.text, "SET 50\n", SIGKILL, machine.moments);
        // The successors start side by side too; each is ready only once it
        // has handed back what the record names.
        std::vector<std::future<std::unique_ptr<RunningDaemon>>> successors;
        for (const auto& walker : walkers) {
            walker->daemon->process().stop(SIGKILL);
            successors.push_back(
                std::async(std::launch::async, [&walker] { return walker->successor(); }));
        }
        for (size_t i = 0; i < walkers.size(); ++i) {
            SCOPED_TRACE("killed at " + std::to_string(machine.moments[i]) + " s");
            const std::unique_ptr<RunningDaemon> next = successors[i].get();
            EXPECT_EQ(modesOf(walkers[i]->machine), machine.modes);
        }
    }
}

// A SETFAN stopped by SIGTERM at any moment hands its fan back, and the daemon
// then exits; as soon as it has, the mode reads 0 and the Ftst it wrote is
// released: its rollback waits for the mode to show the write that returns it
// (0.3 s on this machine) before it judges that no fan needs the unlock. The
// SETFAN takes 5.0 s; the moments from 4.8 s fall on its unlocked mode write.
TEST(StoppedMidSet, ASetfanStoppedAnywhereLeavesEveryModeAutomaticAndFtstReleased) {
    FANHELPER_REQUIRE_ROOT();
    std::vector<double> moments = stride(0.2, 4.7, 0.5);
    for (double at : {4.8, 4.9, 4.95, 5.0, 5.05}) {
        moments.push_back(at);
    }
    auto walkers = walk(defaultMachineText(), "SETFAN 0 50\n", SIGTERM, moments);
    for (size_t i = 0; i < walkers.size(); ++i) {
        SCOPED_TRACE("stopped at " + std::to_string(moments[i]) + " s");
        EXPECT_EQ(walkers[i]->daemon->process().waitExit(20), 0);
        EXPECT_EQ(modesOf(walkers[i]->machine), "mode=0 mode=0 ftst=0\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
