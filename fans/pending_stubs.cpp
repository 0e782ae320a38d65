// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include "fans/automatic_mode.h"

namespace fanhelper {
Result<std::string, FanFailure> performAuto(SMC&, const std::vector<Fan>&) {
    return FanFailure{"fan_control_failed"};
}
}  // namespace fanhelper
