#include "daemon/daemon_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "daemon/daemon_settings.h"
#include "daemon/private_bind.h"
#include "daemon/request_handler.h"
#include "daemon/server_messages.h"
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
    // A socket file left by an earlier run would make bind fail.
    (void)unlink(settings.socketPath.c_str());
    const std::optional<SocketAddress> address = FanDaemon::makeAddress(settings.socketPath);
    if (!address) {
        failStartup(server_messages::kPathTooLong);
    }
    if (bindPrivately(fd, *address) != 0) {
        failStartup(server_messages::bindFailed(errno));
    }
    (void)chmod(settings.socketPath.c_str(), 0600);
    (void)chown(settings.socketPath.c_str(), settings.allowedUid, 0);
    if (listen(fd, kListenBacklog) != 0) {
        failStartup(server_messages::listenFailed(errno));
    }
    return fd;
}

bool admitted(int connection, uid_t allowedUid) {
    const std::optional<uid_t> peer = peerEffectiveUid(connection);
    return peer && (*peer == allowedUid || *peer == 0);
}

void serve(int connection, uid_t allowedUid, SensorKeyCache& sensorKeys) {
    setSocketTimeouts(connection, kConnectionTimeoutSeconds);
    if (!admitted(connection, allowedUid)) {
        return;
    }
    const Bytes request = FanDaemon::readAll(connection, kRequestLimit, /*stopAtNewline=*/true);
    const std::string text = decodeUtf8Lossy(
        std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
    const std::string reply = handleDaemonRequest(
                                  text, [] { return openSMC(); }, sensorKeys) +
                              "\n";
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
    const int listener = listenOn(settings);
    printDiagnostic(server_messages::ready(settings.socketPath, settings.allowedUid));
    // What the daemon learns about the machine once and keeps while it runs.
    SensorKeyCache sensorKeys;

    for (;;) {
        const int connection = acceptConnection(listener);
        if (connection < 0) {
            if (errno != EINTR) {
                sleepFor(kAcceptRetryPause);
            }
            continue;
        }
        try {
            serve(connection, settings.allowedUid, sensorKeys);
        } catch (...) {
            // Nothing a request does may end the daemon after its ready line;
            // the client then sees a connection closed without a reply.
        }
        (void)close(connection);
    }
}

}  // namespace fanhelper
