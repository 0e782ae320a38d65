#include "daemon/kept_smc.h"

#include "fans/discovery.h"
#include "fans/fan_keys.h"

namespace fanhelper {

namespace {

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
    if (!fans_) {
        fans_ = discoverFans(smc);
        fanCount_ = readFanCount(smc);
    }
    return *fans_;
}

void KeptSmc::drop() {
    smc_.reset();
    fans_.reset();
    fanCount_.reset();
}

}  // namespace fanhelper
