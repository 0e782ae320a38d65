/*
 * Answers on Linux who is at the other end of a socket. The pid in the socket's credentials leads
 * to the /proc/PID/exe link, whose target is the executable's path.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "platform/peer_credentials.h"
#include "platform/peer_identity.h"

namespace fanhelper {
namespace {

// There are no code signatures on Linux: a requirement is never met, so a
// daemon pinned to a team admits nobody but root.
class LinuxPeerIdentity final : public PeerIdentity {
  public:
    std::optional<uid_t> effectiveUid(int fd) const override { return peerEffectiveUid(fd); }

    PeerProcess process(int fd) const override {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        // A pid of 0 means the kernel has none to show, as for a peer outside this pid namespace.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof(credentials) || credentials.pid <= 0) {
            return {};
        }
        PeerProcess peer;
        peer.pid = credentials.pid;
        char path[4096];
        const std::string link = "/proc/" + std::to_string(credentials.pid) + "/exe";
        const ssize_t n = readlink(link.c_str(), path, sizeof path);
        // readlink cuts a long target silently and adds no NUL, so a result of all 4096 bytes may
        // be incomplete and is dropped, while 4095 is kept.
        if (n > 0 && static_cast<size_t>(n) < sizeof path) {
            peer.executable.assign(path, static_cast<size_t>(n));
        }
        return peer;
    }

    SignatureCheck signature(int, const std::string&) const override {
        return {false, "no_code_signatures_here"};
    }

    bool checksSignatures() const override { return false; }
};

}  // namespace

const PeerIdentity& systemPeerIdentity() {
    static const LinuxPeerIdentity identity;
    return identity;
}

}  // namespace fanhelper
