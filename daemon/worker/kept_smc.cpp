#include "daemon/worker/kept_smc.h"

#include "fans/discovery.h"
#include "fans/fan_keys.h"

namespace fanhelper {

namespace {

/// Discoveries made before the fans are given unkept.
constexpr int kMostDiscoveries = 4;

std::optional<Bytes> readFanCount(SMC& smc) {
    auto value = smc.read(fan_keys::kFanCountKey);
    if (!value) {
        return std::nullopt;
    }
    return value.value().bytes;
}

}  // namespace

std::shared_ptr<SMC> KeptSmc::connection() {
    // A fan count that changed means the machine changed under the
    // connection: what it knows of the keys may be out of date too.
    if (smc_ && (smc_->faltered() || (fans_ && readFanCount(*smc_) != fanCount_))) {
        drop();
    }
    if (!smc_) {
        smc_ = open_ ? open_() : nullptr;
    }
    return smc_;
}

std::vector<Fan> KeptSmc::fans(SMC& smc) {
    if (&smc != smc_.get()) {
        return discoverFans(smc);
    }
    if (fans_) {
        return *fans_;
    }
    // A key-information call that failed leaves the connection sound and is
    // asked again, so one such failure makes a discovery that misses a fan's
    // key (a mode key named as on another machine, a fan gone) and would
    // serve every later request: the fans are kept once two discoveries in a
    // row agree. The second costs the fan count's read and what failed: the
    // keys the first learned are known to the connection.
    std::vector<Fan> found = discoverFans(smc);
    for (int round = 1; round < kMostDiscoveries; ++round) {
        std::vector<Fan> again = discoverFans(smc);
        if (again == found) {
            fans_ = std::move(found);
            fanCount_ = readFanCount(smc);
            return *fans_;
        }
        found = std::move(again);
    }
    return found;  // not kept: the next request discovers again
}

void KeptSmc::drop() {
    smc_.reset();
    fans_.reset();
    fanCount_.reset();
}

}  // namespace fanhelper
