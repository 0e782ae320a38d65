#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/peer_identity.h"
#include "platform/print_error.h"

namespace fanhelper {

/// The daemon's clients pinned by their code signature: a peer of the
/// allowed user is served only when its process is signed by one of the
/// allowed teams (root is never asked). A refused peer is told nothing; the
/// log hears of it, once a minute at most for the same executable, with its
/// pid, why, and its path.
///
/// Used on the loop thread only, once per accepted connection (a session is
/// thus checked once, at its start).
class PeerAdmission {
  public:
    using Log = std::function<void(std::string_view line)>;

    /// `teamIds` are valid team identifiers, at least one.
    PeerAdmission(const std::vector<std::string>& teamIds, const PeerIdentity& identity,
                  Log log = printDiagnostic);

    /// Whether the peer on `fd`, a process of the allowed user, is signed by
    /// an allowed team.
    bool admitsSigned(int fd);

    /// What the daemon says at start about whom it admits.
    std::string startLine() const;

  private:
    void logRefusal(const PeerProcess& peer, const std::string& reason);

    std::vector<std::string> teamIds_;
    std::string requirement_;
    const PeerIdentity& identity_;
    Log log_;
    /// When each executable's refusal was last logged.
    std::map<std::string, double> lastLogged_;
};

}  // namespace fanhelper
