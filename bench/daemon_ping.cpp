// PING and STATUS round trips against the real daemon, beside the same PING
// exchange against a minimal C server, in one run:
//
//   daemon_ping [ROUNDS] [HELPER]
//
// HELPER is another build of the helper to run as the daemon (e.g. the one
// before a change); without it, this build's.
// Each round trip is a fresh connection: connect, send, half-close, read to
// the end of the stream, as FanDaemonClient does. STATUS runs on the default
// simulated machine, made before the daemon starts, and counts the
// parameter-block exchanges each request makes through TARNWICK_SMC_SIM_TRACE.
// Peak resident memory (VmHWM; on Darwin the peak physical footprint) of both
// servers is read after the PING phase, and the daemon's again after STATUS
// and after eight sessions have watched the status every second for a few
// seconds, with the exchanges per second those sessions cost. A second daemon,
// left idle beside them, shows the peak of an idle daemon once it has made
// its first 5 s look at the fans and temperatures (as it does every 5 s).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/daemon_round_trip.h"
#include "bench/startup_spawn.h"
#include "tests/support/process_probe.h"

extern char** environ;

namespace {

using namespace fanhelper::bench;

using Clock = std::chrono::steady_clock;

struct Server {
    pid_t pid = -1;
    std::string socketPath;
    std::string stderrPath;
};

Server start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
             const std::string& socketPath, const std::string& stderrPath,
             const std::string& readyText) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TARNWICK_", 9) != 0) {
            env.emplace_back(*e);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Server server{-1, socketPath, stderrPath};
    if (posix_spawn(&server.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 500 && readFile(stderrPath).find(readyText) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (readFile(stderrPath).find(readyText) == std::string::npos) {
        std::fprintf(stderr, "%s did not start: %s\n", args[0], readFile(stderrPath).c_str());
        std::exit(1);
    }
    return server;
}

void stop(const Server& server) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
}

struct Figures {
    double p50us = 0, p99us = 0, perSecond = 0;
};

// Times `rounds` round trips; aborts on a wrong reply so a broken server
// cannot look fast.
Figures measure(const std::string& path, const std::string& request, const std::string& expected,
                int rounds) {
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(rounds));
    const auto begin = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        const std::string reply = roundTrip(path, request);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (reply.rfind(expected, 0) != 0) {
            std::fprintf(stderr, "unexpected reply from %s: %s\n", path.c_str(), reply.c_str());
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::sort(micros.begin(), micros.end());
    Figures f;
    f.p50us = micros[micros.size() / 2];
    f.p99us = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    f.perSecond = rounds / seconds;
    return f;
}

long lineCount(const std::string& path) {
    const std::string text = readFile(path);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

// The daemon's first look walks the key table for the sensor keys, once for
// its life; the exchanges per second are those of a warm daemon, counted
// after it.
struct Watching {
    double perSecond = 0;
    long walk = 0;
};

// Eight sessions, each asking for the status every second, their periods
// spread over the second; their events are read as they come. Once the
// daemon's first look has walked the key table, the exchanges per second the
// daemon makes over one period of its looks (5 s: one look in it).
Watching watchingSessions(const std::string& path, const std::string& trace) {
    std::vector<int> sessions;
    for (int i = 0; i < 8; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "cannot open a session on %s\n", path.c_str());
            std::exit(1);
        }
        const char words[] = "SESSION\nWATCH 1\n";
        (void)send(fd, words, sizeof words - 1, 0);
        (void)fcntl(fd, F_SETFL, O_NONBLOCK);
        sessions.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }
    auto drain = [&] {
        char chunk[65536];
        for (int fd : sessions) {
            while (recv(fd, chunk, sizeof chunk, 0) > 0) {
            }
        }
    };
    auto watchFor = [&](double seconds) {
        const auto begin = Clock::now();
        while (std::chrono::duration<double>(Clock::now() - begin).count() < seconds) {
            drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    for (int i = 0; i < 400 && readFile(trace).find("#KEY") == std::string::npos; ++i) {
        watchFor(0.02);
    }
    watchFor(0.5);  // the rest of that look
    Watching watching;
    std::istringstream walked(readFile(trace));
    for (std::string line; std::getline(walked, line);) {
        watching.walk += line.rfind("index ", 0) == 0 || line.find("#KEY") != std::string::npos;
    }
    const long before = lineCount(trace);
    constexpr double kLookPeriod = 5;
    watchFor(kLookPeriod);
    watching.perSecond = double(lineCount(trace) - before) / kLookPeriod;
    for (int fd : sessions) {
        close(fd);
    }
    return watching;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string helper = argc > 2 ? argv[2] : FANHELPER_BINARY;
    char dirTemplate[] = "/tmp/daemon_ping.XXXXXX";
    if (rounds <= 0 || mkdtemp(dirTemplate) == nullptr) {
        std::fprintf(stderr, "usage: daemon_ping [ROUNDS] [HELPER]\n");
        return 64;
    }
    const std::string dir = dirTemplate;
    const std::string trace = dir + "/trace";

    // The machine file is made first, as a Mac has its SMC before the daemon
    // starts: making it is the simulator's work once, not the daemon's.
    timedRun(helper, {"status"},
             {"TARNWICK_SMC_SIM=" + dir + "/machine", "TARNWICK_PERF_STATE=" + dir + "/perf"});
    const Server daemon =
        start({helper, "--daemon", "--socket", dir + "/daemon.sock", "--allowed-uid", "0"},
              {"TARNWICK_SMC_SIM=" + dir + "/machine", "TARNWICK_SMC_SIM_TRACE=" + trace,
               "TARNWICK_PERF_STATE=" + dir + "/perf"},
              dir + "/daemon.sock", dir + "/daemon.err", " ready socket=");
    timedRun(helper, {"status"},
             {"TARNWICK_SMC_SIM=" + dir + "/idle-machine", "TARNWICK_PERF_STATE=" + dir + "/perf"});
    const auto idleStarted = Clock::now();
    const Server idle =
        start({helper, "--daemon", "--socket", dir + "/idle.sock", "--allowed-uid", "0"},
              {"TARNWICK_SMC_SIM=" + dir + "/idle-machine",
               "TARNWICK_SMC_SIM_TRACE=" + dir + "/idle-trace",
               "TARNWICK_PERF_STATE=" + dir + "/idle-perf"},
              dir + "/idle.sock", dir + "/idle.err", " ready socket=");
    const Server minimal = start({ownDirectory() + "/minimal_ping_server", dir + "/minimal.sock"},
                                 {}, dir + "/minimal.sock", dir + "/minimal.err", "ready");

    const std::string ping = "PING\n";
    const std::string pong = "OK tarnwick-fan-daemon v2\n";
    measure(daemon.socketPath, ping, pong, 1000);
    measure(minimal.socketPath, ping, pong, 1000);
    // Alternate halves so that drift in the machine's load hits both alike.
    Figures d1 = measure(daemon.socketPath, ping, pong, rounds / 2);
    Figures m1 = measure(minimal.socketPath, ping, pong, rounds / 2);
    Figures d2 = measure(daemon.socketPath, ping, pong, rounds - rounds / 2);
    Figures m2 = measure(minimal.socketPath, ping, pong, rounds - rounds / 2);
    auto mean = [](Figures a, Figures b) {
        return Figures{(a.p50us + b.p50us) / 2, (a.p99us + b.p99us) / 2,
                       (a.perSecond + b.perSecond) / 2};
    };
    const Figures d = mean(d1, d2), m = mean(m1, m2);

    // The PING exchange is the one both servers do; STATUS then touches the
    // simulator and fan code as well, so its peak is shown on its own.
    const long daemonPingRss = fanhelper::testing::peakResidentKb(daemon.pid);
    const int statusRounds = std::max(1, rounds / 100);
    roundTrip(daemon.socketPath, "STATUS\n");  // opens and discovers; later ones are warm
    const long tracedBefore = lineCount(trace);
    const Figures s = measure(daemon.socketPath, "STATUS\n", "OK ", statusRounds);
    const double exchanges = double(lineCount(trace) - tracedBefore) / statusRounds;

    const long daemonRss = fanhelper::testing::peakResidentKb(daemon.pid),
               minimalRss = fanhelper::testing::peakResidentKb(minimal.pid);
    const Watching watching = watchingSessions(daemon.socketPath, trace);
    const long watchingRss = fanhelper::testing::peakResidentKb(daemon.pid);
    std::this_thread::sleep_until(idleStarted + std::chrono::seconds(7));
    roundTrip(idle.socketPath, "PING\n");
    const long lookedRss = fanhelper::testing::peakResidentKb(idle.pid);
    stop(idle);
    stop(daemon);
    stop(minimal);
    std::system(("rm -rf " + dir).c_str());

    std::printf("daemon %s\n", helper.c_str());
    std::printf("PING x%d (fresh connection each)\n", rounds);
    std::printf("  daemon   p50 %7.1f us  p99 %7.1f us  %8.0f req/s\n", d.p50us, d.p99us,
                d.perSecond);
    std::printf("  minimal  p50 %7.1f us  p99 %7.1f us  %8.0f req/s\n", m.p50us, m.p99us,
                m.perSecond);
    std::printf("  ratio    p50 %.2fx  p99 %.2fx  throughput %.2fx\n", d.p50us / m.p50us,
                d.p99us / m.p99us, m.perSecond / d.perSecond);
    std::printf("STATUS x%d on the default simulated machine\n", statusRounds);
    std::printf("  daemon   p50 %7.1f us  p99 %7.1f us  %8.0f req/s  %.1f exchanges/request\n",
                s.p50us, s.p99us, s.perSecond, exchanges);
    std::printf("peak RSS  daemon %ld kB after PING, %ld kB after STATUS  minimal %ld kB\n",
                daemonPingRss, daemonRss, minimalRss);
    std::printf("  ratio    %.2fx after PING, %.2fx after STATUS\n",
                double(daemonPingRss) / double(minimalRss), double(daemonRss) / double(minimalRss));
    std::printf("idle daemon after its first look: peak RSS %ld kB  %.2fx minimal\n", lookedRss,
                double(lookedRss) / double(minimalRss));
    std::printf(
        "8 sessions WATCH 1: %.1f exchanges/s warm (goal <= 20)  peak RSS %ld kB  %.2fx "
        "minimal\n",
        watching.perSecond, watchingRss, double(watchingRss) / double(minimalRss));
    std::printf("  the first look's walk of the key table, once: %ld exchanges\n", watching.walk);
    std::printf("targets   p50 <= 1.5x: %s  >= 10000 PING/s: %s  RSS <= 2x: %s\n",
                d.p50us <= 1.5 * m.p50us ? "met" : "MISSED",
                d.perSecond >= 10000 ? "met" : "MISSED",
                daemonPingRss <= 2 * minimalRss ? "met" : "MISSED");
    return 0;
}
