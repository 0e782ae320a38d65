#include "daemon/server/daemon_server.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "daemon/daemon_settings.h"
#include "daemon/held_fans.h"
#include "daemon/profiles/profile_file.h"
#include "daemon/server/peer_admission.h"
#include "daemon/server/private_bind.h"
#include "daemon/server/server_messages.h"
#include "daemon/service/daemon_service.h"
#include "perf/performance_mode.h"
#include "platform/atomic_file.h"
#include "platform/exit_status.h"
#include "platform/peer_identity.h"
#include "platform/print_error.h"
#include "platform/process_memory.h"
#include "platform/stop_signals.h"
#include "protocol/fan_daemon.h"
#include "protocol/stream_socket.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

constexpr int kListenBacklog = 16;

[[noreturn]] void failStartup(std::string_view message,
                              ExitStatus status = ExitStatus::daemonSetupFailed) {
    printDiagnostic(message);
    std::exit(exitCode(status));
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

}  // namespace

void runDaemon(const std::vector<std::string>& arguments) {
    useOneMallocArena();
    const DaemonSettings settings = daemonSettings(arguments);
    if (!settings.allowedTeamIds) {
        printError(server_messages::kInvalidAllowedTeamId);
        std::exit(exitCode(ExitStatus::usage));
    }
    if (!settings.thermalCeiling) {
        printError(server_messages::kInvalidThermalCeiling);
        std::exit(exitCode(ExitStatus::usage));
    }
    if (!settings.historyFile) {
        printError(server_messages::kInvalidHistoryFile);
        std::exit(exitCode(ExitStatus::usage));
    }
    // Whatever the parent blocked or ignored stays so across exec: a blocked
    // SIGTERM leaves launchd only SIGKILL, an ignored SIGCHLD makes pmset's
    // waitpid fail. Start from the defaults, then choose.
    resetInheritedSignals();
    // A client that leaves before its reply must give a failed send, not end
    // the daemon.
    (void)std::signal(SIGPIPE, SIG_IGN);
    catchStopSignals(StopSignals::all);
    // Without its wake pipe the loop would never hear a stop.
    if (stopWakeDescriptor() < 0) {
        failStartup(server_messages::kPipeFailed, ExitStatus::osError);
    }
    HeldFans held(HeldFans::recordPathBeside(perfStatePath()));
    const size_t tookOver = held.adoptLeftover(openSMC);
    // The simulator's power FIFO is opened before the ready line, so that a
    // test that sees the line can write to it.
    auto power = openPowerEvents();
    if (!power) {
        failStartup(power.error());
    }
    const int listener = listenOn(settings);
    // A daemon killed while writing its state left the temporary behind.
    (void)removeStateFileLeftovers();
    (void)removeLeftoverTemporaries(HeldFans::recordPathBeside(perfStatePath()), {});
    // The service's pipes and threads are made before the ready line: a
    // daemon that says it is ready hears a stop and runs fan commands.
    std::optional<DaemonService> service;
    try {
        service.emplace(listener, settings.allowedUid, std::move(held), openSMC,
                        std::move(power).value());
    } catch (const std::system_error& failed) {
        failStartup(server_messages::threadFailed(failed.code().value()), ExitStatus::osError);
    }
    service->setThermalGuard(*settings.thermalCeiling, simulatedThermalCalm());
    if (!settings.historyFile->empty()) {
        service->keepHistoryIn(*settings.historyFile);
    }
    service->recordEvent(history_events::start(tookOver));
    if (!service->canServe()) {
        failStartup(server_messages::kPipeFailed, ExitStatus::osError);
    }
    // After the hand-back of a dead daemon's fans (above): the boot profile.
    service->keepProfiles(profilesFilePath());
    printDiagnostic(server_messages::ready(settings.socketPath, settings.allowedUid));
    std::optional<PeerAdmission> admission;
    if (!settings.allowedTeamIds->empty()) {
        admission.emplace(*settings.allowedTeamIds, systemPeerIdentity());
        printDiagnostic(admission->startLine());
        service->admitSignedOnly([&admission](int fd) { return admission->admitsSigned(fd); });
    }
    const bool handedBackAll = service->run();
    service.reset();
    // The fans the daemon held are back (or logged, and kept in the record);
    // the processes performance mode lowered get their priority back, and
    // the socket file goes.
    (void)restorePerformanceEntries();
    (void)unlink(settings.socketPath.c_str());
    std::exit(exitCode(handedBackAll ? ExitStatus::success : ExitStatus::handBackIncomplete));
}

}  // namespace fanhelper
