/*
 * Judges peers with PeerAdmission over a scripted identity source, a fake clock and a log kept in
 * memory, so no real signed programs are needed. A test that judges peers scripts them by
 * descriptor, builds the admission over the fixture's identity and log, calls admitsSigned and
 * compares both the verdicts and the exact log lines. The clock matters only to the refusal log,
 * which is limited per executable. The last test leaves the fakes aside and asks the system's own
 * identity source about a real socket pair.
 */
#include "daemon/server/peer_admission.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "protocol/team_ids.h"
#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

/// Peers by descriptor: each one's process and whether its code meets the
/// requirement; the requirements it was asked about.
class FakePeerIdentity final : public PeerIdentity {
  public:
    struct Peer {
        PeerProcess process;
        SignatureCheck check;
    };
    // at() throws for a descriptor the test did not script, so an unexpected question fails the
    // test instead of getting a default answer.
    std::map<int, Peer> peers;
    bool signatures = true;
    // Mutable because signature() is const and still has to record what it was asked.
    mutable std::vector<std::string> requirements;

    std::optional<uid_t> effectiveUid(int) const override { return 501; }
    PeerProcess process(int fd) const override { return peers.at(fd).process; }
    SignatureCheck signature(int fd, const std::string& requirement) const override {
        requirements.push_back(requirement);
        return peers.at(fd).check;
    }
    bool checksSignatures() const override { return signatures; }
};

class PeerAdmissionTest : public ::testing::Test {
  protected:
    testing::FakeClock clock;
    FakePeerIdentity identity;
    std::vector<std::string> log;
    PeerAdmission::Log logTo() {
        return [this](std::string_view line) { log.emplace_back(line); };
    }
};

TEST_F(PeerAdmissionTest, AdmitsTheSignedAndRefusesTheRestAgainstTheTeamsRequirement) {
    identity.peers[3] = {{100, "/Applications/Fan.app/Contents/MacOS/Fan"}, {true, ""}};
    identity.peers[4] = {{200, "/tmp/evil tool"}, {false, "not_signed_by_allowed_team"}};
    const std::vector<std::string> teams{"ABCDE12345", "ZYXWV98765"};
    PeerAdmission admission(teams, identity, logTo());

    EXPECT_TRUE(admission.admitsSigned(3));
    EXPECT_FALSE(admission.admitsSigned(4));
    EXPECT_EQ(identity.requirements,
              (std::vector<std::string>{teamRequirement(teams), teamRequirement(teams)}));
    EXPECT_EQ(log,
              (std::vector<std::string>{"tarnwick-fanhelper daemon: peer refused pid=200 "
                                        "why=not_signed_by_allowed_team path=/tmp/evil tool"}));
}

TEST_F(PeerAdmissionTest, LogsOneLinePerExecutablePerMinute) {
    identity.peers[4] = {{200, "/tmp/a"}, {false, "unsigned"}};
    identity.peers[5] = {{201, "/tmp/a"}, {false, "unsigned"}};
    identity.peers[6] = {{300, "/tmp/b"}, {false, "unsigned"}};
    identity.peers[7] = {{0, ""}, {false, "no_audit_token"}};
    PeerAdmission admission({"ABCDE12345"}, identity, logTo());

    // Descriptors 4 and 5 share /tmp/a, so the second is silent despite its other pid, and 7 is
    // refused twice but logged once: five refusals, three lines.
    for (int fd : {4, 5, 6, 7, 7}) {
        EXPECT_FALSE(admission.admitsSigned(fd));
    }
    clock.advance(59);
    EXPECT_FALSE(admission.admitsSigned(5));  // still within its minute
    // Sixty seconds after its first line /tmp/a is logged again, now with pid 201. The silent
    // refusal at 59 did not restart the minute, or this one would be silent too.
    clock.advance(1);
    EXPECT_FALSE(admission.admitsSigned(5));
    EXPECT_EQ(log, (std::vector<std::string>{
                       "tarnwick-fanhelper daemon: peer refused pid=200 why=unsigned path=/tmp/a",
                       "tarnwick-fanhelper daemon: peer refused pid=300 why=unsigned path=/tmp/b",
                       "tarnwick-fanhelper daemon: peer refused pid=0 why=no_audit_token path=?",
                       "tarnwick-fanhelper daemon: peer refused pid=201 why=unsigned path=/tmp/a",
                   }));
}

TEST_F(PeerAdmissionTest, SaysAtStartWhetherItCanCheckSignatures) {
    PeerAdmission admission({"ABCDE12345", "ZYXWV98765"}, identity, logTo());
    EXPECT_EQ(admission.startLine(),
              "tarnwick-fanhelper daemon: allowed_team_ids=ABCDE12345,ZYXWV98765: a peer other "
              "than root must be signed by one of these teams");
    // The flag changes after construction and the next startLine follows it, so the answer cannot
    // be one kept from the constructor.
    identity.signatures = false;
    EXPECT_EQ(admission.startLine(),
              "tarnwick-fanhelper daemon: allowed_team_ids=ABCDE12345,ZYXWV98765: no code "
              "signatures on this system, every peer but root is refused");
}

TEST(SystemPeerIdentity, TellsThePeerProcessOfASocketPair) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends belong to this process, so the peer's pid and uid are the test's own.
    const PeerProcess peer = systemPeerIdentity().process(fds[0]);
    EXPECT_EQ(peer.pid, getpid());
    EXPECT_FALSE(peer.executable.empty());
    EXPECT_EQ(systemPeerIdentity().effectiveUid(fds[0]), geteuid());
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
}  // namespace fanhelper
