#include "daemon/daemon_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "daemon/daemon_settings.h"
#include "daemon/held_fans.h"
#include "daemon/private_bind.h"
#include "daemon/request_handler.h"
#include "daemon/request_read.h"
#include "daemon/server_messages.h"
#include "perf/performance_mode.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/exit_status.h"
#include "platform/peer_credentials.h"
#include "platform/print_error.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/stream_socket.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

constexpr int kListenBacklog = 16;
constexpr long kConnectionTimeoutSeconds = 12;
constexpr size_t kRequestLimit = 1024;
constexpr double kAcceptRetryPause = 0.05;

[[noreturn]] void failStartup(std::string_view message) {
    printDiagnostic(message);
    std::exit(exitCode(ExitStatus::daemonSetupFailed));
}

int listenOn(const DaemonSettings& settings) {
    const int fd = openStreamSocket();
    if (fd < 0) {
        failStartup(server_messages::socketFailed(errno));
    }
    // A file left by an earlier run goes first, even when the path then proves
    // unusable (too long), so no stale name is left for clients to try.
    (void)unlink(settings.socketPath.c_str());
    const std::optional<SocketAddress> address = FanDaemon::makeAddress(settings.socketPath);
    if (!address) {
        failStartup(server_messages::kPathTooLong);
    }
    // The socket's directory may be one the allowed user can write: mode and
    // owner are set before the socket has its name there, never through it.
    if (bindSocketFile(fd, settings.socketPath, settings.allowedUid) != 0) {
        failStartup(server_messages::bindFailed(errno));
    }
    if (listen(fd, kListenBacklog) != 0) {
        failStartup(server_messages::listenFailed(errno));
    }
    return fd;
}

bool admitted(int connection, uid_t allowedUid) {
    const std::optional<uid_t> peer = peerEffectiveUid(connection);
    return peer && (*peer == allowedUid || *peer == 0);
}

// Waits for a connection or a stop request, whichever comes first. The stop's
// byte in the self-pipe wakes poll() even when the signal arrived just before
// it blocked. True when a connection is waiting.
bool awaitConnection(int listener) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {stopWakeDescriptor(), POLLIN, 0}};
    for (;;) {
        if (stopSignal() != 0) {
            return false;
        }
        if (poll(watched, 2, -1) > 0 && (watched[0].revents & POLLIN) != 0) {
            return stopSignal() == 0;
        }
    }
}

// launchd sends SIGTERM on bootout and before a restart, and SIGKILL 20 s
// later: hand back what this daemon changed and leave in time. The fans it
// holds go back to automatic, the processes performance mode lowered get
// their priority back, and the socket file goes.
[[noreturn]] void stopServing(const DaemonSettings& settings, HeldFans& held) {
    held.release(openSMC);
    (void)restorePerformanceEntries();
    (void)unlink(settings.socketPath.c_str());
    std::exit(exitCode(ExitStatus::success));
}

void serve(int connection, uid_t allowedUid, SensorKeyCache& sensorKeys, HeldFans& held) {
    // The single-threaded daemon serves nobody else meanwhile, so the whole
    // request, not each receive, has the time limit.
    const double deadline = now() + static_cast<double>(kConnectionTimeoutSeconds);
    setSocketTimeouts(connection, kConnectionTimeoutSeconds);
    if (!admitted(connection, allowedUid)) {
        return;
    }
    const Bytes request = readRequest(connection, kRequestLimit, deadline, stopWakeDescriptor());
    // launchd allows 20 s from SIGTERM to SIGKILL, and handing the fans back
    // needs them: a stop cuts a request still under way short, unanswered, as
    // a daemon that is gone would leave it.
    if (stopSignal() != 0 && std::find(request.begin(), request.end(), '\n') == request.end()) {
        return;
    }
    const std::string text = decodeUtf8Lossy(
        std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
    const std::string answer = handleDaemonRequest(text, openSMC, sensorKeys, held);
    const std::string reply = answer + "\n";
    (void)FanDaemon::sendAll(connection, Bytes(reply.begin(), reply.end()));
}

}  // namespace

void runDaemon(const std::vector<std::string>& arguments) {
    const DaemonSettings settings = daemonSettings(arguments);
    // Whatever the parent blocked or ignored stays so across exec: a blocked
    // SIGTERM leaves launchd only SIGKILL, an ignored SIGCHLD makes pmset's
    // waitpid fail. Start from the defaults, then choose.
    resetInheritedSignals();
    // A client that leaves before its reply must give a failed send, not end
    // the daemon.
    (void)std::signal(SIGPIPE, SIG_IGN);
    catchStopSignals(StopSignals::all);
    HeldFans held(HeldFans::recordPathBeside(perfStatePath()));
    held.adoptLeftover(openSMC);
    const int listener = listenOn(settings);
    // A daemon killed while writing its state left the temporary behind.
    (void)removeStateFileLeftovers();
    (void)removeLeftoverTemporaries(HeldFans::recordPathBeside(perfStatePath()), {});
    printDiagnostic(server_messages::ready(settings.socketPath, settings.allowedUid));
    // What the daemon learns about the machine once and keeps while it runs.
    SensorKeyCache sensorKeys;

    for (;;) {
        if (!awaitConnection(listener)) {
            stopServing(settings, held);
        }
        const int connection = acceptConnection(listener);
        if (connection < 0) {
            if (errno != EINTR) {
                sleepFor(kAcceptRetryPause);
            }
            continue;
        }
        try {
            serve(connection, settings.allowedUid, sensorKeys, held);
        } catch (...) {
            // Nothing a request does may end the daemon after its ready line;
            // the client then sees a connection closed without a reply.
        }
        (void)close(connection);
    }
}

}  // namespace fanhelper
