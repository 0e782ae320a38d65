/*
 * Checks a peer's signature against one requirement, built from the team ids at construction. A
 * refusal then passes through a log throttle keyed by executable, which affects only the log line,
 * not the verdict.
 */
#include "daemon/server/peer_admission.h"

#include <iterator>

#include "daemon/server/server_messages.h"
#include "platform/clock.h"
#include "protocol/team_ids.h"

namespace fanhelper {
namespace {

constexpr double kRefusalLogInterval = 60;

}  // namespace

// The identity object is held by reference, so it must outlive this one.
PeerAdmission::PeerAdmission(const std::vector<std::string>& teamIds, const PeerIdentity& identity,
                             Log log)
    : teamIds_(teamIds),
      requirement_(teamRequirement(teamIds)),
      identity_(identity),
      log_(std::move(log)) {}

bool PeerAdmission::admitsSigned(int fd) {
    SignatureCheck check;
    // An empty requirement is never passed to signature(); the check keeps its default verdict and
    // gains only a reason.
    if (requirement_.empty()) {
        check.reason = "no_allowed_team";
    } else {
        check = identity_.signature(fd, requirement_);
    }
    if (check.satisfied) {
        return true;
    }
    logRefusal(identity_.process(fd), check.reason);
    return false;
}

std::string PeerAdmission::startLine() const {
    return identity_.checksSignatures() ? server_messages::teamsRequired(teamIds_)
                                        : server_messages::teamsUncheckable(teamIds_);
}

void PeerAdmission::logRefusal(const PeerProcess& peer, const std::string& reason) {
    const double at = now();
    // Entries older than the interval say nothing any more; dropping them
    // keeps the map as small as the executables refused in the last minute.
    for (auto it = lastLogged_.begin(); it != lastLogged_.end();) {
        it = at - it->second >= kRefusalLogInterval ? lastLogged_.erase(it) : std::next(it);
    }
    if (lastLogged_.contains(peer.executable)) {
        return;
    }
    // Only a logged refusal sets the time, so repeats don't prolong the silence: logged at 0,
    // silent at 30, logged again at 60.
    lastLogged_[peer.executable] = at;
    log_(server_messages::peerRefused(peer.pid, reason, peer.executable));
}

}  // namespace fanhelper
