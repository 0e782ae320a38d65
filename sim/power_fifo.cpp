#include "sim/power_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/text.h"
#include "sim/simulator_messages.h"

namespace fanhelper {
namespace {

constexpr const char* kSleepLine = "sleep";
constexpr const char* kWakeLine = "wake";

// "thermal <level>": the system's thermal pressure; "ac", "battery": the
// power source.
constexpr std::pair<std::string_view, PowerEvent> kNoticeLines[] = {
    {"thermal nominal", PowerEvent::pressureNominal},
    {"thermal moderate", PowerEvent::pressureModerate},
    {"thermal heavy", PowerEvent::pressureHeavy},
    {"thermal trapping", PowerEvent::pressureTrapping},
    {"thermal sleeping", PowerEvent::pressureSleeping},
    {"ac", PowerEvent::onAcPower},
    {"battery", PowerEvent::onBatteryPower},
};

class FifoPowerEvents final : public PowerEvents {
  public:
    explicit FifoPowerEvents(FileDescriptor fifo) : fifo_(std::move(fifo)) {}

    int descriptor() const override { return fifo_.get(); }

    std::vector<PowerEvent> take() override {
        char chunk[256];
        for (ssize_t n; (n = read(fifo_.get(), chunk, sizeof chunk)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;  // EAGAIN: all that came is read
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
        std::vector<PowerEvent> events;
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = trimWhitespace(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            if (line == kSleepLine) {
                events.push_back(PowerEvent::willSleep);
            } else if (line == kWakeLine) {
                events.push_back(PowerEvent::hasWoken);
            }
            for (const auto& [text, event] : kNoticeLines) {
                if (line == text) {
                    events.push_back(event);
                }
            }
        }
        // A line without its end waits for the rest; nothing sends lines that
        // long, so a stray one is dropped rather than kept for ever.
        if (pending_.size() > sizeof chunk) {
            pending_.clear();
        }
        return events;
    }

    void allowSleep() override {}

  private:
    FileDescriptor fifo_;
    std::string pending_;
};

std::string unusable(const std::string& path, const std::string& why) {
    return simulator_messages::powerFifoUnusable(path, why);
}

}  // namespace

Result<std::unique_ptr<PowerEvents>, std::string> openPowerFifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        return unusable(path, std::strerror(errno));
    }
    // Whatever already had the name must be a FIFO: the daemon runs as root
    // and must not read a file or a device it was pointed at, nor follow a
    // link to one.
    FileDescriptor fifo(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fifo.valid()) {
        return unusable(path, std::strerror(errno));
    }
    struct stat info {};
    if (fstat(fifo.get(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return unusable(path, simulator_messages::kNotAFifo);
    }
    return std::unique_ptr<PowerEvents>(std::make_unique<FifoPowerEvents>(std::move(fifo)));
}

}  // namespace fanhelper
