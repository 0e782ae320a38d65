#include "daemon/held_fans.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "daemon/request_parsing.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "platform/atomic_file.h"
#include "platform/text.h"
#include "sim/smc_provider.h"

namespace fanhelper {
namespace {

constexpr const char* kPidField = "pid ";

std::string recordText() {
    return kPidField + std::to_string(getpid()) + "\n";
}

// A holder is gone when its pid names no process, or names this one (a
// restart that was given the pid of the daemon before it).
bool holderGone(const std::string& text) {
    if (text.rfind(kPidField, 0) != 0) {
        return true;
    }
    std::string digits = text.substr(std::string(kPidField).size());
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) {
        digits.pop_back();
    }
    const std::optional<int32_t> pid = parseInt32(digits);
    if (!pid || *pid < 2 || *pid == getpid()) {
        return true;
    }
    return kill(*pid, 0) != 0 && errno == ESRCH;
}

bool startsWith(const std::string& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

HeldFans::HeldFans(std::string recordPath) : recordPath_(std::move(recordPath)) {}

std::string HeldFans::recordPathBeside(const std::string& statePath) {
    return statePath.empty() ? std::string() : statePath + ".fans";
}

void HeldFans::adoptLeftover() {
    if (recordPath_.empty()) {
        return;
    }
    const std::optional<std::string> text = readTrustedFile(recordPath_, geteuid());
    if (!text) {
        return;
    }
    if (!holderGone(*text)) {
        return;
    }
    setHolding(true);
    release();
}

void HeldFans::noteExchange(const std::string& request, const std::string& reply) {
    const std::vector<std::string> tokens = tokenize(request);
    if (tokens.empty() || !startsWith(reply, "OK")) {
        // A failed SET has rolled back what it engaged and leaves the rest as
        // it was; a failed AUTO may have left any fan manual.
        return;
    }
    // Any set makes the daemon a holder; only a return of every fan ends it
    // (after AUTOFAN other fans may still be manual).
    if (tokens[0] == "SET" || tokens[0] == "SETFAN" || tokens[0] == "SETRPM") {
        setHolding(true);
    } else if (tokens[0] == "AUTO") {
        setHolding(false);
    }
}

void HeldFans::release() {
    if (!holding_) {
        return;
    }
    std::shared_ptr<SMC> smc = openSMC();
    if (!smc) {
        return;
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    if (fans.empty() || performAuto(*smc, fans).ok()) {
        setHolding(false);
    }
}

void HeldFans::setHolding(bool holding) {
    const bool changed = holding != holding_;
    holding_ = holding;
    if (recordPath_.empty()) {
        return;
    }
    if (holding) {
        // Rewritten even when unchanged: an adopted record names this daemon.
        (void)writeFileAtomically(recordPath_, recordText(), 0600, geteuid(), getegid());
    } else if (changed) {
        (void)unlink(recordPath_.c_str());
    }
}

}  // namespace fanhelper
