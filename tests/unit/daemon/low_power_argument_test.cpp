// LOWPOWER takes exactly the words "1" and "0": anything a number parser
// would also read as one or zero is refused before pmset could run.
#include <gtest/gtest.h>

#include "daemon/server/request_handler.h"

namespace fanhelper {
namespace {

TEST(LowPowerArgument, OnlyTheBareDigitsAreAccepted) {
    for (const char* request : {"LOWPOWER +1", "LOWPOWER +0", "LOWPOWER -0", "LOWPOWER 1.0",
                                "LOWPOWER 0x1", "LOWPOWER 1e0", "LOWPOWER ON"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(handleDaemonRequest(request, nullptr), "ERROR invalid_lowpower");
    }
}

}  // namespace
}  // namespace fanhelper
