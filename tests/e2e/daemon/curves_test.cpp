// Temperature curves on the built daemon, over a real socket: the sensors
// change in the machine file as the machine would change them (another
// process replacing the file), and what the fans do is read back with the
// command line's status and the daemon's CURVES and HELD.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string readText(const std::string& path) {
    return readFileText(path).value_or("");
}

/// Replaces the fields after `key`'s name in the machine file, as the
/// machine changing it would.
void setKeyFields(const std::string& machine, const std::string& key, const std::string& fields) {
    ASSERT_TRUE(replaceKeyFields(machine, key, fields)) << key;
}

/// An sp78 temperature sensor of the Intel example machine reading `celsius`,
/// or, with `readResult`, refusing every read with that result byte.
void setSensor(const std::string& machine, const std::string& key, const std::string& celsius,
               const std::string& readResult = "") {
    setKeyFields(machine, key,
                 "type=sp78 size=2 attr=0x80 value=" + celsius +
                     (readResult.empty() ? "" : " read-result=" + readResult));
}

/// A daemon on a copy of an example machine in its own temporary folder,
/// tracing every SMC exchange.
class CurveDaemon {
  public:
    explicit CurveDaemon(const std::string& machineText, bool powerFifo = false)
        : machine_(files_.write("machine", machineText)),
          trace_(files_.file("trace")),
          power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_TRACE=" + trace_};
        if (powerFifo) {
            options.env.push_back("TARNWICK_SMC_SIM_POWER=" + power_);
        }
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    const std::string& machine() const { return machine_; }

    /// The reply to `request`, without its line feed.
    std::string ask(const std::string& request) const {
        std::string reply = daemon_->request(request);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }
    /// Whether CURVES comes to hold `part`, within `seconds`.
    bool curvesShow(const std::string& part, double seconds = 15) const {
        return eventually([&] { return ask("CURVES").find(part) != std::string::npos; }, seconds);
    }
    /// Whether HELD comes to answer `reply`, within `seconds`: the fan's
    /// mode shows a moment before its job's end is handed back to the loop.
    bool heldIs(const std::string& reply, double seconds = 15) const {
        return eventually([&] { return ask("HELD") == reply; }, seconds);
    }
    /// The machine's status report, as the command line prints it.
    std::string status() const { return machineStatus(machine_); }
    /// Whether the status report comes to hold `part`, within `seconds`.
    bool statusShows(const std::string& part, double seconds = 15) const {
        return eventually([&] { return status().find(part) != std::string::npos; }, seconds);
    }
    /// The exchanges traced so far.
    std::string trace() const { return readText(trace_); }
    /// Writes one line into the power FIFO.
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }

  private:
    TempDir files_;
    std::string machine_;
    std::string trace_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

/// The same over the daemon's service in this process, on a clock that
/// jumps while everyone waits.
class ClockedCurves {
  public:
    explicit ClockedCurves(const std::string& machineText) : daemon_(machineText) {}
    const std::string& machine() const { return daemon_.machine(); }
    std::string ask(const std::string& request) {
        std::string reply = daemon_.request(request);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }
    bool curvesShow(const std::string& part, double seconds = 15) {
        return daemon_.replyShows("CURVES", part, seconds);
    }
    bool heldIs(const std::string& reply, double seconds = 15) {
        return daemon_.replyIs("HELD", reply, seconds);
    }
    std::string status() { return daemon_.status(); }
    bool statusShows(const std::string& part, double seconds = 15) {
        return daemon_.statusShows(part, seconds);
    }

  private:
    ClockedDaemon daemon_;
};

const std::string kCurveTC0P = "sensors=TC0P points=40:0,80:100 hysteresis=4 limit=95";
// The Intel machine's fans: 2160..5927 and 2000..5489 rpm.
const std::string kFan0Automatic = "fan0: rpm=2160 min=2160 max=5927 mode=0 target=2160";

TEST(Curves, AFanFollowsItsSensorRisingAtOnceFallingPastTheHysteresisFullAtTheLimit) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"));
    ASSERT_EQ(on.ask("CURVE 0 TC0P 40:0,80:100"), "OK curve fan=0 " + kCurveTC0P);
    // TC0P reads 48.75: 21.875 % of the range.
    EXPECT_TRUE(on.statusShows("fan0: rpm=2984 min=2160 max=5927 mode=1 target=2984"));
    EXPECT_EQ(on.ask("CURVES"),
              "OK curves=1 | fan0: " + kCurveTC0P + " celsius=48.8 power=22% state=following");
    EXPECT_TRUE(on.heldIs("OK held=1 | fan0: setting=curve reasserted=0 owner=request"))
        << on.ask("HELD");
    // Only fan 0 is the curve's.
    EXPECT_NE(on.status().find("fan1: rpm=2000 min=2000 max=5489 mode=0"), std::string::npos);

    setSensor(on.machine(), "TC0P", "60");
    EXPECT_TRUE(on.statusShows("fan0: rpm=4044 min=2160 max=5927 mode=1 target=4044"));
    // Three degrees down is less than the hysteresis: the fan stays, and
    // nothing is written while nothing changes.
    setSensor(on.machine(), "TC0P", "57");
    ASSERT_TRUE(on.curvesShow("celsius=57.0 power=50% state=following"));
    const size_t traced = on.trace().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(on.trace().substr(traced).find("write "), std::string::npos) << on.trace();
    EXPECT_NE(on.status().find("mode=1 target=4044"), std::string::npos);
    // Four degrees down: 40 %.
    setSensor(on.machine(), "TC0P", "56");
    EXPECT_TRUE(on.statusShows("fan0: rpm=3667 min=2160 max=5927 mode=1 target=3667"));
    // At the limit the fan runs at its highest, whatever the points say.
    ASSERT_EQ(on.ask("CURVE 0 TC0P 40:0,80:50 limit=90"),
              "OK curve fan=0 sensors=TC0P points=40:0,80:50 hysteresis=4 limit=90");
    EXPECT_TRUE(on.statusShows("fan0: rpm=2914 min=2160 max=5927 mode=1 target=2914"))
        << on.status();  // 20 % at 56 °C
    setSensor(on.machine(), "TC0P", "90");
    EXPECT_TRUE(on.statusShows("fan0: rpm=5927 min=2160 max=5927 mode=1 target=5927"));
    EXPECT_TRUE(on.curvesShow("celsius=90.0 power=100% state=limit"));
}

// Below auto-below the fan is the system's (CURVES says automatic, HELD holds
// nothing); at auto-below the curve drives it, and it goes back only once the
// temperature has fallen the hysteresis below.
TEST(Curves, AutoBelowLeavesTheFanToTheSystemBelowItAndTheCurveRunsAboveIt) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"));
    auto fan0 = [&] {
        const std::string status = on.status();
        const size_t start = status.find("fan0: ");
        return start == std::string::npos ? status
                                          : status.substr(start, status.find('\n', start) - start);
    };
    auto fan0Shows = [&](const std::string& part) {
        return eventually([&] { return fan0().find(part) != std::string::npos; }, 15);
    };
    // A set the curve replaces is handed back at its first tick (48.75 °C).
    ASSERT_EQ(on.ask("SETFAN 0 50"), "OK fan_power=50% fans=1 targets=4044rpm mode=manual fan=0");
    const std::string curve = "sensors=TC0P points=40:0,80:100 hysteresis=2 limit=95 auto-below=50";
    ASSERT_EQ(on.ask("CURVE 0 TC0P 40:0,80:100 auto-below=50 hysteresis=2"),
              "OK curve fan=0 " + curve);
    EXPECT_TRUE(on.curvesShow("fan0: " + curve + " celsius=48.8 power=0% state=automatic"))
        << on.ask("CURVES");
    EXPECT_TRUE(fan0Shows(" mode=0 ")) << fan0();
    EXPECT_TRUE(on.heldIs("OK held=0")) << on.ask("HELD");

    // Up to 52 °C: 30 %.
    setSensor(on.machine(), "TC0P", "52");
    EXPECT_TRUE(fan0Shows("mode=1 target=3290")) << fan0();
    EXPECT_TRUE(on.curvesShow("celsius=52.0 power=30% state=following")) << on.ask("CURVES");
    EXPECT_TRUE(on.heldIs("OK held=1 | fan0: setting=curve reasserted=0 owner=request"))
        << on.ask("HELD");
    // Below auto-below, yet inside the hysteresis: still the curve's, at the
    // lower share (21.25 %) the fall past it allows.
    setSensor(on.machine(), "TC0P", "48.5");
    EXPECT_TRUE(on.curvesShow("celsius=48.5 power=21% state=following")) << on.ask("CURVES");
    EXPECT_NE(fan0().find(" mode=1 "), std::string::npos) << fan0();
    // Past it: back to the system through the hand-back.
    setSensor(on.machine(), "TC0P", "47.5");
    EXPECT_TRUE(on.curvesShow("celsius=47.5 power=21% state=automatic")) << on.ask("CURVES");
    EXPECT_TRUE(fan0Shows(" mode=0 ")) << fan0();
    EXPECT_TRUE(on.heldIs("OK held=0")) << on.ask("HELD");
    // Fan 1 was never the curve's.
    EXPECT_NE(on.status().find("fan1: rpm=2000 min=2000 max=5489 mode=0"), std::string::npos);
}

TEST(Curves, WithoutAPlausibleReadingForThreeTicksTheFanGoesBackUntilTheNextOne) {
    FANHELPER_REQUIRE_ROOT();
    // In this process on a clock that jumps while everyone waits: the ticks
    // take no real time.
    ClockedCurves on(exampleMachine("intel-2fan"));
    ASSERT_EQ(on.ask("CURVE 1 TC0P,TG0P 40:0,80:100 hysteresis=0"),
              "OK curve fan=1 sensors=TC0P,TG0P points=40:0,80:100 hysteresis=0 limit=95");
    EXPECT_TRUE(on.statusShows("fan1: rpm=2763 min=2000 max=5489 mode=1 target=2763"));
    // Too hot to be true: the other sensor, the hottest that reads
    // plausibly, is followed (44.5 °C, 11.25 %).
    setSensor(on.machine(), "TC0P", "126");
    EXPECT_TRUE(on.statusShows("fan1: rpm=2392 min=2000 max=5489 mode=1 target=2392"));
    EXPECT_TRUE(on.curvesShow("celsius=44.5 power=11% state=following"));
    const struct {
        const char* what;
        std::string value;
        std::string readResult;
    } breakages[] = {
        {"unreadable", "44.5", "0x85"},
        {"implausibly cold", "14.5", ""},
    };
    for (const auto& broken : breakages) {
        SCOPED_TRACE(broken.what);
        setSensor(on.machine(), "TG0P", broken.value, broken.readResult);
        ASSERT_TRUE(on.curvesShow("celsius=none power=11% state=failsafe")) << on.ask("CURVES");
        // The fail-safe's hand-back is a job of its own, run after the tick.
        EXPECT_TRUE(on.statusShows("fan1: rpm=2392 min=2000 max=5489 mode=0")) << on.status();
        EXPECT_TRUE(on.heldIs("OK held=0")) << on.ask("HELD");
        // It follows again at the first plausible reading.
        setSensor(on.machine(), "TG0P", "48");
        EXPECT_TRUE(on.statusShows("fan1: rpm=2698 min=2000 max=5489 mode=1 target=2698"));
        EXPECT_TRUE(on.curvesShow("celsius=48.0 power=20% state=following"));
        EXPECT_TRUE(on.heldIs("OK held=1 | fan1: setting=curve reasserted=0 owner=request"))
            << on.ask("HELD");
        setSensor(on.machine(), "TG0P", "44.5");
        ASSERT_TRUE(on.curvesShow("celsius=44.5 power=11%"));
    }
}

TEST(Curves, RefusalsComeInTheirOrderAndChangeNothing) {
    FANHELPER_REQUIRE_ROOT();
    const std::string points = " 40:0,80:100";
    {
        CurveDaemon on(exampleMachine("intel-2fan"));
        const struct {
            std::string request;
            std::string reply;
        } cases[] = {
            {"CURVE", "ERROR invalid_fan"},
            {"CURVE one TC0P" + points, "ERROR invalid_fan"},
            {"CURVE 2 NOPE nope", "ERROR no_such_fan fan=2"},
            {"CURVE 0 TC0P,,TG0P nope", "ERROR invalid_curve detail=sensors"},
            {"CURVE 0 TC0P,TZZZ nope", "ERROR no_such_sensor key=TZZZ"},
            {"CURVE all F0Ac" + points, "ERROR no_such_sensor key=F0Ac"},
            {"CURVE 0 TC0P 40:0,30:100 hysteresis=99", "ERROR invalid_curve detail=points"},
            {"CURVE 0 TC0P" + points + " hysteresis=99 limit=0",
             "ERROR invalid_curve detail=hysteresis"},
            {"CURVE 0 TC0P" + points + " limit=120", "ERROR invalid_curve detail=limit"},
            {"CURVE 0 TC0P" + points + " LIMIT=90", "ERROR invalid_curve detail=option"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.request);
            EXPECT_EQ(on.ask(c.request), c.reply);
        }
        EXPECT_EQ(on.ask("CURVES"), "OK curves=0");
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        EXPECT_EQ(on.trace().find("write "), std::string::npos);
    }
    {
        CurveDaemon on(exampleMachine("fanless"));
        EXPECT_EQ(on.ask("CURVE x Tp01" + points), "ERROR invalid_fan");
        EXPECT_EQ(on.ask("CURVE all NOPE" + points), "ERROR no_fan");
    }
    {
        CurveDaemon on("this is no machine\n");
        EXPECT_EQ(on.ask("CURVE"), "ERROR smc_unavailable");
        EXPECT_EQ(on.ask("CURVES"), "OK curves=0");
    }
}

TEST(Curves, AFanCommandEndsTheCurvesOfItsFansAndAutoEndsThemAll) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"));
    ASSERT_EQ(on.ask("CURVE all TC0P 40:0,80:100"), "OK curve fan=all " + kCurveTC0P);
    // HELD names the curve's fans from its OK; CURVES tells when both have
    // taken their first step.
    const std::string following = " celsius=48.8 power=22% state=following";
    ASSERT_TRUE(eventually(
        [&] {
            return on.ask("CURVES") == "OK curves=2 | fan0: " + kCurveTC0P + following +
                                           " | fan1: " + kCurveTC0P + following;
        },
        6));
    EXPECT_EQ(on.ask("HELD"),
              "OK held=2 | fan0: setting=curve reasserted=0 owner=request | fan1: setting=curve "
              "reasserted=0 owner=request");
    // A refused command ends nothing.
    EXPECT_EQ(on.ask("SETFAN 0 fifty"), "ERROR invalid_percent");
    EXPECT_EQ(on.ask("CURVES").rfind("OK curves=2 | fan0: ", 0), 0u);
    EXPECT_EQ(on.ask("SETFAN 0 50"), "OK fan_power=50% fans=1 targets=4044rpm mode=manual fan=0");
    EXPECT_EQ(on.ask("CURVES"),
              "OK curves=1 | fan1: " + kCurveTC0P + " celsius=48.8 power=22% state=following");
    EXPECT_EQ(on.ask("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=curve "
              "reasserted=0 owner=request");
    // Fan 1 still follows; fan 0 stays where its command put it.
    setSensor(on.machine(), "TC0P", "60");
    EXPECT_TRUE(on.statusShows("fan1: rpm=3744 min=2000 max=5489 mode=1 target=3744"));
    EXPECT_NE(on.status().find("fan0: rpm=4044 min=2160 max=5927 mode=1 target=4044"),
              std::string::npos);
    EXPECT_EQ(on.ask("AUTO"), "OK fans=automatic");
    EXPECT_EQ(on.ask("CURVES"), "OK curves=0");
    EXPECT_EQ(on.ask("HELD"), "OK held=0");
    setSensor(on.machine(), "TC0P", "70");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(on.status().find("fan1: rpm=3744 min=2000 max=5489 mode=0"), std::string::npos);
}

TEST(Curves, TheStopHandsTheCurvesFansBack) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"));
    ASSERT_EQ(on.ask("CURVE all TC0P,TG0P 40:0,80:100"),
              "OK curve fan=all sensors=TC0P,TG0P points=40:0,80:100 hysteresis=4 limit=95");
    ASSERT_TRUE(on.statusShows("mode=1 target=2763"));
    ASSERT_TRUE(on.statusShows("fan0: rpm=2984 min=2160 max=5927 mode=1 target=2984"));
    // Held through their one-fan sets, as a set's fans are.
    EXPECT_EQ(readText(on.daemon().dir().file("perf.fans")),
              "pid " + std::to_string(on.daemon().process().pid()) + " fans 0,1 ftst 0\n");
    kill(on.daemon().process().pid(), SIGTERM);
    EXPECT_EQ(on.daemon().process().waitExit(20), 0);
    const std::string status = on.status();
    EXPECT_NE(status.find("fan0: rpm=2984 min=2160 max=5927 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("fan1: rpm=2763 min=2000 max=5489 mode=0"), std::string::npos) << status;
    struct stat record {};
    EXPECT_NE(stat(on.daemon().dir().file("perf.fans").c_str(), &record), 0);
}

TEST(Curves, ASleepHandsTheFansBackAndTheFirstTickAfterTheWakeTakesThemAgain) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"), /*powerFifo=*/true);
    ASSERT_EQ(on.ask("CURVE 0 TC0P 40:0,80:100"), "OK curve fan=0 " + kCurveTC0P);
    ASSERT_TRUE(on.statusShows("fan0: rpm=2984 min=2160 max=5927 mode=1 target=2984"));
    on.notice("sleep");
    ASSERT_TRUE(on.daemon().process().waitForStderr("power: sleep acknowledged\n", 5));
    EXPECT_NE(on.status().find("fan0: rpm=2984 min=2160 max=5927 mode=0"), std::string::npos);
    // Nothing follows while the machine sleeps.
    setSensor(on.machine(), "TC0P", "60");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_NE(on.status().find("fan0: rpm=2984 min=2160 max=5927 mode=0"), std::string::npos);
    const auto woken = Clock::now();
    on.notice("wake");
    // The re-apply after the wake leaves the curve's fan to the curve.
    ASSERT_TRUE(on.daemon().process().waitForStderr("power: wake re-applied=0\n", 10));
    EXPECT_TRUE(on.statusShows("fan0: rpm=4044 min=2160 max=5927 mode=1 target=4044", 10));
    EXPECT_GE(std::chrono::duration<double>(Clock::now() - woken).count(), 5.0);
    EXPECT_TRUE(on.heldIs("OK held=1 | fan0: setting=curve reasserted=0 owner=request"))
        << on.ask("HELD");
}

}  // namespace
}  // namespace fanhelper::testing

namespace fanhelper::testing {
namespace {

// A curve set on a session is its lease: when the app goes, the curve ends
// and its fan goes back, as a set's does.
TEST(Curves, ACurveSetOnASessionEndsWithIt) {
    FANHELPER_REQUIRE_ROOT();
    CurveDaemon on(exampleMachine("intel-2fan"));
    {
        const int app = connectTo(on.daemon().socketPath());
        ASSERT_GE(app, 0);
        const std::string lines = "SESSION\nCURVE 0 TC0P 40:0,80:100\n";
        ASSERT_EQ(send(app, lines.data(), lines.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(lines.size()));
        // The curve has taken its first step before the app goes.
        EXPECT_TRUE(on.statusShows("fan0: rpm=2984 min=2160 max=5927 mode=1 target=2984", 15));
        EXPECT_TRUE(eventually(
            [&] { return on.ask("HELD").find("fan0: setting=curve") != std::string::npos; }, 15));
        close(app);
    }
    EXPECT_TRUE(eventually(
        [&] {
            const std::string status = on.status();
            const size_t fan0 = status.find("fan0: ");
            return fan0 != std::string::npos &&
                   status.substr(fan0, status.find('\n', fan0) - fan0).find(" mode=0 ") !=
                       std::string::npos;
        },
        3));
    EXPECT_TRUE(on.curvesShow("OK curves=0", 10));
    // The mode can read automatic a moment before the hand-back's end is
    // taken into account.
    EXPECT_TRUE(eventually([&] { return on.ask("HELD") == "OK held=0"; }, 10));
}

}  // namespace
}  // namespace fanhelper::testing
