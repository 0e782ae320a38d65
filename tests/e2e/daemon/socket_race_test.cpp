// The allowed user attacking the socket set-up from a directory it can write.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

constexpr uid_t kAllowedUid = 4242;

// As the owner of `shared`, for ever: every socket that appears there is
// swapped for a link to `victim`, and every directory somebody else made there
// is moved aside for one of ours holding such a link, so that any chmod or
// chown that follows a name instead of holding on to the bound socket lands on
// the victim.
[[noreturn]] void attack(const std::string& shared, const std::string& victim) {
    if (setgid(kNormalGid) != 0 || setuid(kNormalUid) != 0) {
        _exit(126);
    }
    const std::string socket = shared + "/s";
    const std::string link = shared + "/link." + std::to_string(getpid());
    for (unsigned round = 0;; ++round) {
        // The socket's own name is watched without pause; the directory
        // listing, which is slower, only now and then.
        // A link made in advance replaces the socket in a single rename.
        (void)symlink(victim.c_str(), link.c_str());
        struct stat info {};
        if (lstat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_uid != kNormalUid) {
            (void)rename(link.c_str(), socket.c_str());
        }
        if (round % 64 != 0) {
            continue;
        }
        DIR* listing = opendir(shared.c_str());
        if (listing == nullptr) {
            continue;
        }
        while (dirent* entry = readdir(listing)) {
            const std::string name = entry->d_name;
            const std::string path = shared + "/" + name;
            if (name == "." || name == ".." || lstat(path.c_str(), &info) != 0 ||
                info.st_uid == kNormalUid || !S_ISDIR(info.st_mode)) {
                continue;
            }
            if (rename(path.c_str(), (shared + "/aside." + std::to_string(round)).c_str()) == 0 &&
                mkdir(path.c_str(), 0755) == 0) {
                for (const char* inside : {"/s", "/sock", "/socket"}) {
                    (void)symlink(victim.c_str(), (path + inside).c_str());
                }
            }
        }
        closedir(listing);
    }
}

// The attackers run for ever, so every way out of the test, a failed
// assertion included, must end them.
class Attackers {
  public:
    Attackers() = default;
    Attackers(const Attackers&) = delete;
    Attackers& operator=(const Attackers&) = delete;
    ~Attackers() {
        for (pid_t attacker : pids_) {
            kill(attacker, SIGKILL);
            waitpid(attacker, nullptr, 0);
        }
    }
    void add(pid_t attacker) { pids_.push_back(attacker); }

  private:
    std::vector<pid_t> pids_;
};

TEST(SocketSetupRace, TheAllowedUserCannotRedirectTheOwnerOrModeChange) {
    FANHELPER_REQUIRE_ROOT();  // root's daemon against a normal user's attack
    TempDir dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chown(shared.c_str(), kNormalUid, kNormalGid), 0);
    const std::string victim = dir.write("victim", "root's\n");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);

    // Several attackers, so one is always on a core when the socket appears.
    Attackers attackers;
    for (int i = 0; i < 3; ++i) {
        const pid_t attacker = fork();
        ASSERT_GE(attacker, 0);
        if (attacker == 0) {
            attack(shared, victim);
        }
        attackers.add(attacker);
    }

    const int starts = 200;
    int victimChanged = 0;
    int ready = 0;
    int refused = 0;
    for (int i = 0; i < starts; ++i) {
        ProcessOptions options;
        options.env = {"TARNWICK_PERF_STATE=" + dir.file("perf")};
        BackgroundProcess daemon(
            helperBinary(),
            {"--daemon", "--socket", shared + "/s", "--allowed-uid", std::to_string(kAllowedUid)},
            options);
        const bool answered = daemon.waitForStderr("\n");
        ready += answered && daemon.stderrText().find(" ready socket=") != std::string::npos;
        refused += answered && daemon.stderrText().find(" bind failed errno=") != std::string::npos;
        daemon.stop();
        struct stat info {};
        ASSERT_EQ(stat(victim.c_str(), &info), 0);
        if (info.st_uid != 0 || (info.st_mode & 07777) != 0644) {
            ++victimChanged;
            ASSERT_EQ(chown(victim.c_str(), 0, 0), 0);
            ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
        }
    }
    EXPECT_EQ(victimChanged, 0) << "of " << starts << " starts (" << ready << " ready)";
    // The directory's owner may delete or replace what root makes there, so
    // now and then it wins a start: the private directory is removed before
    // the bind, and the start ends with a bind failure. That costs the owner
    // their own daemon, never somebody else's file. Most starts succeed, and
    // every other one is that clean refusal.
    EXPECT_EQ(ready + refused, starts);
    EXPECT_GE(ready, starts * 9 / 10);
}

}  // namespace
}  // namespace fanhelper::testing
