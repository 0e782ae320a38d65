#include "daemon/worker/kept_smc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fans/discovery.h"
#include "sim/simulated_machine.h"
#include "tests/support/counting_transport.h"

namespace fanhelper {
namespace {

using testing::CountingTransport;

/// The default machine in memory, seen through a transport that can fail
/// one exchange.
struct Machine {
    Machine() {
        auto machine = makeInMemoryMachine(defaultMachineText());
        EXPECT_TRUE(machine.ok());
        transport = std::make_shared<CountingTransport>(machine.value());
    }
    SmcOpener opener() {
        return [this] { return SMC::create(transport); };
    }
    std::shared_ptr<CountingTransport> transport;
};

/// The fans' keys and routes, as a failure shows them.
std::string keysOf(const std::vector<Fan>& fans) {
    std::string text;
    for (const Fan& fan : fans) {
        text += std::to_string(fan.index) + ":" + fan.actualKey + "," + fan.targetKey + "," +
                fan.modeKey + "," + fan.minKey.value_or("-") + "," + fan.maxKey.value_or("-") +
                (fan.modeRoute == ModeRoute::ownKey ? " " : "(bits) ");
    }
    return text;
}

std::string cleanDiscovery() {
    Machine machine;
    return keysOf(discoverFans(*machine.opener()()));
}

// One exchange of the first request's discovery fails, wherever it falls (a
// failed key-information call leaves the connection sound, so a discovery
// it spoilt, say with fan 0's mode key named as on another machine, would
// serve every later request): that request and the next are judged against
// the machine's own fans.
TEST(KeptSmc, OneFailedExchangeOfADiscoveryIsNotKept) {
    const std::string clean = cleanDiscovery();
    ASSERT_EQ(clean, "0:F0Ac,F0Tg,F0md,F0Mn,F0Mx 1:F1Ac,F1Tg,F1md,F1Mn,F1Mx ");
    long exchanges = 0;
    {
        Machine machine;
        KeptSmc kept(machine.opener());
        (void)kept.fans(*kept.connection());
        exchanges = machine.transport->exchanges;
    }
    ASSERT_GT(exchanges, 10);
    for (long failAt = 1; failAt <= exchanges; ++failAt) {
        Machine machine;
        machine.transport->failAt = failAt;
        KeptSmc kept(machine.opener());
        std::shared_ptr<SMC> first = kept.connection();
        ASSERT_TRUE(first);
        EXPECT_EQ(keysOf(kept.fans(*first)), clean) << "exchange " << failAt << " failed";
        std::shared_ptr<SMC> next = kept.connection();
        ASSERT_TRUE(next);
        EXPECT_EQ(keysOf(kept.fans(*next)), clean) << "the request after exchange " << failAt;
    }
}

// Kept, the fans cost the next request the fan count's read alone.
TEST(KeptSmc, AgreeingDiscoveriesAreKept) {
    Machine machine;
    KeptSmc kept(machine.opener());
    (void)kept.fans(*kept.connection());
    const long before = machine.transport->exchanges;
    EXPECT_EQ(keysOf(kept.fans(*kept.connection())), cleanDiscovery());
    EXPECT_EQ(machine.transport->exchanges - before, 1);
}

}  // namespace
}  // namespace fanhelper
