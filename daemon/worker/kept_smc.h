#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "daemon/worker/smc_opener.h"
#include "fans/fan.h"
#include "platform/bytes.h"

namespace fanhelper {

/// An SMC connection and the fans discovered on it, kept from one request to
/// the next, so that a request that finds them kept costs only its own reads:
/// the loop's for judging requests and for reports, and the fan worker's for
/// its jobs. They are dropped,
/// and the next request opens and discovers again, once an exchange on the
/// connection has failed or a key it knew has gone (`SMC::faltered`), or
/// the fan count reads other than it did at discovery (a fan count that
/// cannot be read counts as a reading of its own). Fans are kept only once
/// two discoveries in a row agree. Each is owned by one thread alone; its
/// connection is never handed to another thread.
class KeptSmc {
  public:
    explicit KeptSmc(SmcOpener open) : open_(std::move(open)) {}

    /// The kept connection, opened afresh when there is none, the kept one
    /// faltered, or its fans are kept and the fan count (read again here, one
    /// exchange) changed; nothing when none can be opened.
    std::shared_ptr<SMC> connection();
    /// The fans of `smc`, the kept connection: discovered on it until two
    /// discoveries in a row agree (a few at most; none agreeing, the last is
    /// given and nothing kept) and kept with it. A connection that is not the
    /// kept one is discovered on every time.
    std::vector<Fan> fans(SMC& smc);
    /// Lets the connection and its fans go.
    void drop();

    /// An opener that hands out connection(), for what takes an SmcOpener.
    SmcOpener opener() {
        return [this] { return connection(); };
    }

  private:
    SmcOpener open_;
    std::shared_ptr<SMC> smc_;
    std::optional<std::vector<Fan>> fans_;
    /// The fan count's bytes when the fans were discovered; nothing when it
    /// could not be read.
    std::optional<Bytes> fanCount_;
};

}  // namespace fanhelper
