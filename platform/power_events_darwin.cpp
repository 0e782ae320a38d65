#include <IOKit/IOMessage.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <dispatch/dispatch.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/power_events.h"
#include "platform/wake_pipe.h"

namespace fanhelper {
namespace {

/// The root power domain's sleep and wake notices, delivered by IOKit on a
/// serial dispatch queue of their own and handed to the daemon's loop
/// through a wake pipe. A sleep is held until the loop allows it (the
/// system waits 30 s at most); a "can the system sleep?" question is
/// answered yes at once: the fans go back only when the sleep is certain.
class IOKitPowerEvents final : public PowerEvents {
  public:
    bool open() {
        if (!pipe_.valid()) {
            return false;
        }
        rootPort_ = IORegisterForSystemPower(this, &port_, &IOKitPowerEvents::notified, &notifier_);
        if (rootPort_ == 0) {
            return false;
        }
        queue_ = dispatch_queue_create("com.tarnwick.fanhelper.power", DISPATCH_QUEUE_SERIAL);
        IONotificationPortSetDispatchQueue(port_, queue_);
        return true;
    }

    ~IOKitPowerEvents() override {
        if (rootPort_ == 0) {
            return;
        }
        allowSleep();
        IODeregisterForSystemPower(&notifier_);
        IOServiceClose(rootPort_);
        IONotificationPortDestroy(port_);
        if (queue_ != nullptr) {
            dispatch_release(queue_);
        }
    }

    int descriptor() const override { return pipe_.readDescriptor(); }

    std::vector<PowerEvent> take() override {
        pipe_.drain();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<PowerEvent> events(notices_.begin(), notices_.end());
        notices_.clear();
        return events;
    }

    void allowSleep() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pendingSleep_) {
            (void)IOAllowPowerChange(rootPort_, *pendingSleep_);
            pendingSleep_.reset();
        }
    }

  private:
    static void notified(void* self, io_service_t, natural_t message, void* argument) {
        static_cast<IOKitPowerEvents*>(self)->handle(message, reinterpret_cast<intptr_t>(argument));
    }

    void handle(natural_t message, intptr_t notification) {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (message) {
            case kIOMessageCanSystemSleep:
                (void)IOAllowPowerChange(rootPort_, notification);
                return;
            case kIOMessageSystemWillSleep:
                pendingSleep_ = notification;
                notices_.push_back(PowerEvent::willSleep);
                break;
            case kIOMessageSystemHasPoweredOn:
                notices_.push_back(PowerEvent::hasWoken);
                break;
            default:
                return;
        }
        pipe_.notify();
    }

    WakePipe pipe_;
    io_connect_t rootPort_ = 0;
    IONotificationPortRef port_ = nullptr;
    io_object_t notifier_ = 0;
    dispatch_queue_t queue_ = nullptr;
    std::mutex mutex_;
    std::deque<PowerEvent> notices_;
    /// The notification a sleep waits on, until it is allowed.
    std::optional<intptr_t> pendingSleep_;
};

}  // namespace

std::unique_ptr<PowerEvents> platformPowerEvents() {
    auto events = std::make_unique<IOKitPowerEvents>();
    if (!events->open()) {
        return nullptr;
    }
    return events;
}

}  // namespace fanhelper
