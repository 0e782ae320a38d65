// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include <cstdlib>

#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/reports.h"

namespace fanhelper {
std::vector<Fan> discoverFans(SMC&) {
    return {};
}
Result<std::string, FanFailure> performSet(SMC&, const std::vector<Fan>&, double) {
    return FanFailure{"fan_control_failed"};
}
Result<std::string, FanFailure> performAuto(SMC&, const std::vector<Fan>&) {
    return FanFailure{"fan_control_failed"};
}
std::string statusReport(SMC&, const std::vector<Fan>&) {
    return "";
}
std::string diagReport(SMC&, const std::vector<Fan>&) {
    return "";
}
}  // namespace fanhelper
