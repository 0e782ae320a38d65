#pragma once

#include <sys/types.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_words.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"

namespace fanhelper::server_messages {

// The daemon's log lines, all on standard error (the log file under
// launchd), each written with its line feed. Requests, replies and peers
// refused for their user are never logged; a peer refused for its code
// signature is (peerRefused).

inline std::string ready(const std::string& socketPath, unsigned long allowedUid) {
    return "tarnwick-fanhelper " + std::string(FanDaemon::protocolVersion) +
           " ready socket=" + socketPath + " allowed_uid=" + std::to_string(allowedUid);
}

/// A wrong --allowed-team-id: the daemon does not start (exit 64).
inline constexpr std::string_view kInvalidAllowedTeamId =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidAllowedTeamId>;

inline std::string socketFailed(int error) {
    return "tarnwick-fanhelper daemon: socket failed errno=" + std::to_string(error);
}

inline constexpr std::string_view kPathTooLong = "tarnwick-fanhelper daemon: socket path too long";

inline std::string bindFailed(int error) {
    return "tarnwick-fanhelper daemon: bind failed errno=" + std::to_string(error);
}

inline std::string listenFailed(int error) {
    return "tarnwick-fanhelper daemon: listen failed errno=" + std::to_string(error);
}

inline constexpr std::string_view kPipeFailed = "tarnwick-fanhelper daemon: pipe failed";

inline std::string threadFailed(int error) {
    return "tarnwick-fanhelper daemon: thread failed errno=" + std::to_string(error);
}

/// The record of the fans the daemon holds could not be written or removed;
/// `error` names the call, the path and the reason.
inline std::string heldFansRecordFailed(const std::string& error) {
    return "tarnwick-fanhelper daemon: held fans record not saved: " + error;
}

/// The record of the fans an earlier daemon held is there but could not be
/// read; `error` names the call, the path and the reason.
inline std::string heldFansRecordUnreadable(const std::string& error) {
    return "tarnwick-fanhelper daemon: held fans record not read, every fan taken as held: " +
           error;
}

/// A hand-back gave up on a fan: its mode does not read automatic.
inline std::string fanNotReturned(int fan, const std::string& reason) {
    return "fan " + std::to_string(fan) + ": not returned to automatic detail=" + reason;
}

// While it serves, the daemon also tells its log what it does to the fans of
// its own accord.

inline std::string leftToSystem(int fan) {
    return "fan " + std::to_string(fan) + ": left to the system after 3 re-asserts in 10 min";
}

/// A held fan's measured speed did not come near the target the daemon wrote.
inline std::string notFollowing(int fan, const std::string& target, const std::string& speed) {
    return "fan " + std::to_string(fan) + ": not following target=" + target +
           "rpm speed=" + speed + "rpm";
}

inline std::string followingAgain(int fan, const std::string& target, const std::string& speed) {
    return "fan " + std::to_string(fan) + ": following again target=" + target +
           "rpm speed=" + speed + "rpm";
}

/// The event a watching session gets when a held fan stops or starts again
/// following its target: "EVENT {"fan":<i>,"following":<bool>,"target":<t>,"rpm":<r>}".
inline std::string followingEvent(int fan, bool following, const std::string& target,
                                  const std::string& speed) {
    return "EVENT {\"fan\":" + std::to_string(fan) +
           ",\"following\":" + (following ? "true" : "false") + ",\"target\":" + target +
           ",\"rpm\":" + speed + "}";
}

inline constexpr std::string_view kSleepAcknowledged = "power: sleep acknowledged";

/// A sleep acknowledged with fans that did not come back in time: how many
/// did, and the others' indices joined by commas. They are tried again at
/// the wake.
inline std::string sleepAcknowledgedWithFansManual(size_t returned, const std::string& manual) {
    return std::string(kSleepAcknowledged) + " returned=" + std::to_string(returned) +
           " still_manual=" + manual;
}

/// A sleep acknowledged with every fan back but Ftst, which the daemon
/// wrote, still held (its release failed, or a fan set manual elsewhere
/// keeps it): the looks release it once nothing is held.
inline std::string sleepAcknowledgedUnlocked() {
    return std::string(kSleepAcknowledged) + " ftst=1";
}

/// --thermal-ceiling is not a whole number of degrees from 0 to 150.
inline constexpr std::string_view kInvalidThermalCeiling =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidThermalCeiling>;

/// --history-file is not an absolute path of a file.
inline constexpr std::string_view kInvalidHistoryFile =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidHistoryFile>;

/// The thermal guard engaged on the system's pressure and handed back
/// `fans`, or let go and applied `fans` settings again.
inline std::string thermalReturned(std::string_view pressure, size_t fans) {
    return "thermal: pressure=" + std::string(pressure) + " returned=" + std::to_string(fans);
}
inline std::string thermalReapplied(std::string_view pressure, size_t fans) {
    return "thermal: pressure=" + std::string(pressure) + " re-applied=" + std::to_string(fans);
}
/// The same for the temperature ceiling: the ceiling and the hottest
/// reading of the look that decided it.
inline std::string ceilingReturned(int ceiling, const std::string& hottest, size_t fans) {
    return "thermal: ceiling=" + std::to_string(ceiling) + " hottest=" + hottest +
           " returned=" + std::to_string(fans);
}
inline std::string ceilingReapplied(int ceiling, const std::string& hottest, size_t fans) {
    return "thermal: ceiling=" + std::to_string(ceiling) + " hottest=" + hottest +
           " re-applied=" + std::to_string(fans);
}
/// The GUARD reply: what holds the fans, the pressure, the hottest CPU or
/// GPU reading of the last look (one decimal) and the ceiling.
inline std::string guardReply(std::string_view guard, std::string_view pressure,
                              std::optional<double> hottest, int ceiling) {
    return "OK guard=" + std::string(guard) + " pressure=" + std::string(pressure) +
           " hottest=" + (hottest ? shortestDecimal(std::round(*hottest * 10) / 10) : "none") +
           " ceiling=" + std::to_string(ceiling);
}

/// A set below full speed while the thermal guard holds the fans.
inline constexpr std::string_view kGuarded = "ERROR thermal_guard";

inline std::string wakeReapplied(size_t fans) {
    return "power: wake re-applied=" + std::to_string(fans);
}

namespace detail {
inline std::string joinedTeams(const std::vector<std::string>& teamIds) {
    std::string teams;
    for (const std::string& id : teamIds) {
        teams += (teams.empty() ? "" : ",") + id;
    }
    return teams;
}
}  // namespace detail

/// Said at start by a daemon given --allowed-team-id.
inline std::string teamsRequired(const std::vector<std::string>& teamIds) {
    return "tarnwick-fanhelper daemon: allowed_team_ids=" + detail::joinedTeams(teamIds) +
           ": a peer other than root must be signed by one of these teams";
}

/// The same where no code signature can be checked: the daemon fails closed.
inline std::string teamsUncheckable(const std::vector<std::string>& teamIds) {
    return "tarnwick-fanhelper daemon: allowed_team_ids=" + detail::joinedTeams(teamIds) +
           ": no code signatures on this system, every peer but root is refused";
}

/// A peer of the allowed user refused for its code signature; the path
/// (which may hold spaces) comes last, "?" when it is unknown.
inline std::string peerRefused(pid_t pid, std::string_view reason, std::string_view path) {
    return "tarnwick-fanhelper daemon: peer refused pid=" + std::to_string(pid) +
           " why=" + std::string(reason) + " path=" + (path.empty() ? "?" : std::string(path));
}

}  // namespace fanhelper::server_messages
