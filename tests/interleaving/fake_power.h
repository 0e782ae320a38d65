#pragma once

#include <functional>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/power_events.h"

namespace fanhelper::interleaving {

/// Power notices that the schedule sends: a pipe the loop polls, the
/// notices in order, and each answer to a sleep heard by `onAllowed`.
class FakePower final : public PowerEvents {
  public:
    explicit FakePower(std::function<void()> onAllowed);

    void notice(PowerEvent event);

    int descriptor() const override { return read_.get(); }
    std::vector<PowerEvent> take() override;
    void allowSleep() override { onAllowed_(); }

  private:
    std::function<void()> onAllowed_;
    std::vector<PowerEvent> waiting_;
    FileDescriptor read_;
    FileDescriptor write_;
};

}  // namespace fanhelper::interleaving
