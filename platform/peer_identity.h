#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace fanhelper {

/// The process at the other end of a connection, as far as the system
/// tells: its id (0 when unknown) and its executable's path (empty when
/// unknown).
struct PeerProcess {
    pid_t pid = 0;
    std::string executable;

    bool operator==(const PeerProcess&) const = default;
};

/// Whether a peer's running code satisfies a code requirement; when it does
/// not, `reason` is one word saying why (e.g. "not_signed_by_allowed_team").
struct SignatureCheck {
    bool satisfied = false;
    std::string reason;
};

/// Who is at the other end of a connected UNIX-domain socket: the one seam
/// through which the daemon learns of its peers (the system's answers
/// outside tests, a fake in them).
class PeerIdentity {
  public:
    virtual ~PeerIdentity() = default;
    /// The peer's effective user id (getpeereid on macOS, SO_PEERCRED on
    /// Linux); nothing when the system does not tell.
    virtual std::optional<uid_t> effectiveUid(int fd) const = 0;
    virtual PeerProcess process(int fd) const = 0;
    /// Whether the code of the very process that connected satisfies
    /// `requirement` (code requirement language). Where the platform has no
    /// code signatures nothing does.
    virtual SignatureCheck signature(int fd, const std::string& requirement) const = 0;
    /// Whether signature() can ever be satisfied here.
    virtual bool checksSignatures() const = 0;
};

/// The system's answers.
const PeerIdentity& systemPeerIdentity();

}  // namespace fanhelper
