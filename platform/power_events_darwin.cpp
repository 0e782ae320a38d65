#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOMessage.h>
#include <IOKit/ps/IOPSKeys.h>
#include <IOKit/ps/IOPowerSources.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <dispatch/dispatch.h>
#include <notify.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/power_events.h"
#include "platform/wake_pipe.h"

namespace fanhelper {
namespace {

/// Where the system posts its thermal pressure (its state: 0 nominal,
/// 1 moderate, 2 heavy, 3 trapping, 4 sleeping).
constexpr const char* kThermalPressureName = "com.apple.system.thermalpressurelevel";

std::optional<PowerEvent> pressureEvent(uint64_t level) {
    switch (level) {
        case 0:
            return PowerEvent::pressureNominal;
        case 1:
            return PowerEvent::pressureModerate;
        case 2:
            return PowerEvent::pressureHeavy;
        case 3:
            return PowerEvent::pressureTrapping;
        case 4:
            return PowerEvent::pressureSleeping;
        default:
            return std::nullopt;
    }
}

/// The source the machine draws its power from now, as a notice: the adapter,
/// or a battery (a UPS's too: the mains are gone); nothing when it cannot be
/// told.
std::optional<PowerEvent> providingSource() {
    const CFTypeRef snapshot = IOPSCopyPowerSourcesInfo();
    if (snapshot == nullptr) {
        return std::nullopt;
    }
    std::optional<PowerEvent> event;
    // The type belongs to the snapshot.
    const CFStringRef type = IOPSGetProvidingPowerSourceType(snapshot);
    char name[64] = "";
    if (type != nullptr && CFStringGetCString(type, name, sizeof name, kCFStringEncodingUTF8)) {
        const std::string_view source = name;
        if (source == kIOPMACPowerKey) {
            event = PowerEvent::onAcPower;
        } else if (source == kIOPMBatteryPowerKey || source == kIOPMUPSPowerKey) {
            event = PowerEvent::onBatteryPower;
        }
    }
    CFRelease(snapshot);
    return event;
}

/// The root power domain's sleep and wake notices, delivered by IOKit on a
/// serial dispatch queue of their own and handed to the daemon's loop
/// through a wake pipe. A sleep is held until the loop allows it (the
/// system waits 30 s at most); a "can the system sleep?" question is
/// answered yes at once: the fans go back only when the sleep is certain.
/// The power source comes on the same queue, once at the start and then at
/// each change.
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
        // The thermal pressure comes on the same queue; without it the
        // pressure stays unknown and the sleep and wake notices still serve.
        if (notify_register_dispatch(kThermalPressureName, &thermalToken_, queue_, ^(int token) {
              pressureChanged(token);
            }) == NOTIFY_STATUS_OK) {
            thermalRegistered_ = true;
            pressureChanged(thermalToken_);  // the level now
        }
        // Likewise the power source: without its notices the source now is
        // still told, once.
        if (notify_register_dispatch(kIOPSNotifyPowerSource, &sourceToken_, queue_, ^(int) {
              sourceChanged();
            }) == NOTIFY_STATUS_OK) {
            sourceRegistered_ = true;
        }
        sourceChanged();  // the source now
        return true;
    }

    ~IOKitPowerEvents() override {
        if (rootPort_ == 0) {
            return;
        }
        allowSleep();
        if (thermalRegistered_) {
            (void)notify_cancel(thermalToken_);
        }
        if (sourceRegistered_) {
            (void)notify_cancel(sourceToken_);
        }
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
    void pressureChanged(int token) {
        uint64_t level = 0;
        if (notify_get_state(token, &level) != NOTIFY_STATUS_OK) {
            return;
        }
        const std::optional<PowerEvent> event = pressureEvent(level);
        if (!event) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(*event);
        pipe_.notify();
    }

    // Read and told under the lock, so that of two readings (the first at
    // the start, a notice meanwhile) the later is told last. A notice that
    // leaves the source as it was tells nothing.
    void sourceChanged() {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::optional<PowerEvent> event = providingSource();
        if (!event || event == source_) {
            return;
        }
        source_ = event;
        notices_.push_back(*event);
        pipe_.notify();
    }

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
    int thermalToken_ = 0;
    bool thermalRegistered_ = false;
    int sourceToken_ = 0;
    bool sourceRegistered_ = false;
    std::mutex mutex_;
    std::deque<PowerEvent> notices_;
    /// The power source last told.
    std::optional<PowerEvent> source_;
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
