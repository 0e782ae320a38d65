#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/event_loop.h"
#include "daemon/fan_controller.h"
#include "daemon/fan_worker.h"
#include "daemon/held_fans.h"
#include "daemon/request_handler.h"
#include "daemon/sensor_key_cache.h"
#include "daemon/smc_opener.h"
#include "daemon/worker_thread.h"

namespace fanhelper {

/// The serving daemon: its loop and what the loop's requests reach. Each
/// request is judged on the loop as it comes; words that move nothing are
/// answered at once, fan commands wait for the fan worker (a newer one
/// superseding those it covers), and LOWPOWER waits for the low-power
/// runner, which runs pmset. On a stop request the waiting commands are
/// answered, the running one stops at its next step, the fans the daemon
/// holds go back, and run() returns.
///
/// Threads: the loop (the caller of run()) owns the connections, the sensor
/// keys and the controller; the fan worker owns the held fans; the low-power
/// runner runs pmset. They meet only in the workers' hand-over of a job and
/// its reply.
class DaemonService final : private EventLoop::Requests {
  public:
    DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc);

    /// Serves until a stop request has been carried out.
    void run();

  private:
    std::optional<std::string> request(ConnectionId id, std::string_view bytes) override;

    void startNextFanJob();
    void fanJobEnded();
    void startNextLowPower();
    void lowPowerEnded();
    void stopRequested();
    void continueStop();

    struct LowPowerJob {
        ConnectionId requester = 0;
        LowPowerSwitch change;
    };

    SmcOpener openSmc_;
    EventLoop loop_;
    SensorKeyCache sensorKeys_;
    FanController controller_;
    std::optional<ConnectionId> fanRequester_;
    std::deque<LowPowerJob> lowPowerWaiting_;
    ConnectionId lowPowerRequester_ = 0;
    bool stopping_ = false;
    bool handingBack_ = false;
    bool handedBack_ = false;
    // The threads come last, so they end first, while what their jobs touch
    // still exists.
    FanWorker fanWorker_;
    WorkerThread lowPower_;
};

}  // namespace fanhelper
