/*
 * Answers on macOS who is at the other end of a socket. The uid comes from peerEffectiveUid, while
 * the process lookup and the signature check both start from the audit token that peerToken reads
 * off the socket. The signature check looks up the running code by that token, compiles the
 * requirement text and tests the one against the other, and the first step that fails ends it with
 * its own reason word. The shared object has no fields, so calls leave nothing behind for one
 * another.
 */
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <bsm/libbsm.h>
#include <libproc.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/peer_credentials.h"
#include "platform/peer_identity.h"

namespace fanhelper {
namespace {

/// Releases a CoreFoundation object when it goes.
template <typename Ref>
class Owned {
  public:
    Owned() = default;
    explicit Owned(Ref ref) : ref_(ref) {}
    ~Owned() {
        if (ref_ != nullptr) {
            CFRelease(ref_);
        }
    }
    // A copy would release the same reference twice.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Ref get() const { return ref_; }
    // For calls that hand back an owned reference through a pointer. Use it only while the holder
    // is empty, because a reference already held would be overwritten without being released.
    Ref* out() { return &ref_; }

  private:
    Ref ref_ = nullptr;
};

// The audit token names the very process that connected (its pid and the
// pid's version), so a process that exits and leaves its pid to another is
// not mistaken for it.
std::optional<audit_token_t> peerToken(int fd) {
    audit_token_t token{};
    socklen_t length = sizeof(token);
    // A shorter answer would leave part of the token zeroed, so it counts as no token at all.
    if (getsockopt(fd, SOL_LOCAL, LOCAL_PEERTOKEN, &token, &length) != 0 ||
        length != sizeof(token)) {
        return std::nullopt;
    }
    return token;
}

// For example, "code_not_found" with status -1 gives "code_not_found(-1)".
std::string withStatus(const char* reason, OSStatus status) {
    return std::string(reason) + "(" + std::to_string(status) + ")";
}

class DarwinPeerIdentity final : public PeerIdentity {
  public:
    std::optional<uid_t> effectiveUid(int fd) const override { return peerEffectiveUid(fd); }

    PeerProcess process(int fd) const override {
        const std::optional<audit_token_t> token = peerToken(fd);
        if (!token) {
            return {};
        }
        PeerProcess peer;
        peer.pid = audit_token_to_pid(*token);
        char path[PROC_PIDPATHINFO_MAXSIZE];
        const int n = proc_pidpath(peer.pid, path, sizeof path);
        // proc_pidpath returns the path's length, or 0 or less on failure; the peer then keeps its
        // pid with an empty path.
        if (n > 0) {
            peer.executable.assign(path, static_cast<size_t>(n));
        }
        return peer;
    }

    SignatureCheck signature(int fd, const std::string& requirementText) const override {
        const std::optional<audit_token_t> token = peerToken(fd);
        if (!token) {
            return {false, "no_audit_token"};
        }
        Owned<CFDataRef> tokenData(CFDataCreate(
            kCFAllocatorDefault, reinterpret_cast<const UInt8*>(&*token), sizeof(*token)));
        if (tokenData.get() == nullptr) {
            return {false, "out_of_memory"};
        }
        const void* keys[] = {kSecGuestAttributeAudit};
        const void* values[] = {tokenData.get()};
        Owned<CFDictionaryRef> attributes(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1,
                                                             &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks));
        if (attributes.get() == nullptr) {
            return {false, "out_of_memory"};
        }
        Owned<SecCodeRef> code;
        // The code is looked up by audit token rather than by pid, which ties the check to the
        // process that connected.
        if (const OSStatus status = SecCodeCopyGuestWithAttributes(nullptr, attributes.get(),
                                                                   kSecCSDefaultFlags, code.out());
            status != errSecSuccess) {
            return {false, withStatus("code_not_found", status)};
        }
        Owned<CFStringRef> text(CFStringCreateWithCString(
            kCFAllocatorDefault, requirementText.c_str(), kCFStringEncodingUTF8));
        Owned<SecRequirementRef> requirement;
        // The text is null when the requirement is not valid UTF-8, and is tested first so that it
        // never reaches the compiler call.
        if (text.get() == nullptr ||
            SecRequirementCreateWithString(text.get(), kSecCSDefaultFlags, requirement.out()) !=
                errSecSuccess) {
            return {false, "bad_requirement"};
        }
        // One call checks both the signature itself and the requirement, so the status has to be
        // sorted out below: a failed requirement and missing signature get fixed words, anything
        // else carries its number.
        const OSStatus status =
            SecCodeCheckValidity(code.get(), kSecCSDefaultFlags, requirement.get());
        if (status == errSecSuccess) {
            return {true, ""};
        }
        if (status == errSecCSReqFailed) {
            return {false, "not_signed_by_allowed_team"};
        }
        if (status == errSecCSUnsigned) {
            return {false, "unsigned"};
        }
        return {false, withStatus("invalid_signature", status)};
    }

    bool checksSignatures() const override { return true; }
};

}  // namespace

const PeerIdentity& systemPeerIdentity() {
    static const DarwinPeerIdentity identity;
    return identity;
}

}  // namespace fanhelper
