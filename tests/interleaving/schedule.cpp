#include "tests/interleaving/schedule.h"

#include <algorithm>
#include <random>
#include <set>

namespace fanhelper::interleaving {

// Each the story that once left a fan manual with nobody holding it, or an
// answer that was not true.
std::vector<Schedule> fixedSchedules() {
    return {
        // A wake's re-apply runs after two later commands: it must not undo
        // them (fan 0 ends automatic, not at 50 %).
        {"wake-reapply-after-later-commands",
         "slow",
         {{0, "request SETFAN 0 50"},
          {10, "sleep"},
          {12, "wake"},
          {13, "request SETFAN 0 40"},
          {13.5, "request AUTOFAN 0"}}},
        // A session's hand-back waits behind a slow set when the machine
        // sleeps: its lease must not come back with the wake.
        {"ended-session-through-sleep",
         "slow",
         {{0, "open 1"},
          {0.1, "send 1 SETFAN 0 50"},
          {5, "request SETFAN 1 60"},
          {5.5, "close 1"},
          {6, "sleep"},
          {8, "wake"}}},
        // A second sleep while the wake's re-apply runs (it starts 5 s after
        // the wake): nothing engaged while asleep, Ftst released, and the
        // next wake applies both settings again.
        {"second-sleep-during-reapply",
         "slow",
         {{0, "request SETFAN 0 50"},
          {1, "request SETFAN 1 60"},
          {40, "sleep"},
          {42, "wake"},
          {47.2, "sleep"},
          {60, "wake"}}},
        // A curve's sensor dies while its fan's mode cannot be written: the
        // fail-safe keeps trying until the fan is back.
        {"curve-failsafe-through-failed-writes",
         "default",
         {{0, "request CURVE 0 Tp01 40:0,60:60"},
          {10, "fault Tp01 read 0x84 200"},
          {10, "fault F0md write 0x82 40"}}},
        // CURVES while the curve's new step waits behind a slow set: it shows
        // the share last applied, not the one waiting.
        {"curves-shows-the-step-that-ran",
         "slow",
         {{0, "request CURVE 0 Tp01 40:0,60:60"},
          {5, "request SETFAN 1 60"},
          {5.3, "temperature Tp01 55"},
          {6.5, "request CURVES"},
          {7, "request CURVES"}}},
        // AUTO while Ftst refuses its release for longer than AUTO may wait:
        // the answer says Ftst is still held, and the looks release it once
        // it can be written.
        {"auto-with-ftst-release-failing",
         "default",
         {{0, "request SETFAN 0 50"}, {5, "fault Ftst write 0x82 15"}, {6, "request AUTO"}}},
        // The same across a sleep: its line says Ftst is still held, and the
        // looks after the wake release it.
        {"sleep-with-ftst-release-failing",
         "default",
         {{0, "request SETFAN 1 60"}, {5, "fault Ftst write 0x82 30"}, {6, "sleep"}, {30, "wake"}}},
        // Another process sets the daemon's fan elsewhere (the daemon lets
        // it go, Ftst kept for it), then hands it back itself: the looks
        // release the Ftst the daemon wrote.
        {"ftst-after-a-fan-set-elsewhere-comes-back",
         "default",
         {{0, "request SETFAN 0 50"}, {10, "elsewhere 0 3400"}, {30, "takeback 0"}}},
        // AUTO with fan 0's mode refusing writes still returns fan 1, and
        // tells which did not come back.
        {"auto-tries-every-fan",
         "default",
         {{0, "request SETFAN 0 50"},
          {2, "request SETFAN 1 60"},
          {5, "fault F0md write 0x85 10"},
          {6, "request AUTO"}}},
        // A sleep while fan 1's mode refuses writes: the sleep is answered in
        // time and names fan 1; the wake applies the settings again.
        {"sleep-with-a-failed-write",
         "default",
         {{0, "request SETFAN 0 50"},
          {2, "request SETFAN 1 60"},
          {10, "fault F1md write 0x82 25"},
          {10.5, "sleep"},
          {45, "wake"}}},
        // A set on the slow machine whose engagement fails late leaves
        // nothing manual that is not held.
        {"late-failing-engagement",
         "slow",
         {{0, "request SETFAN 1 60"}, {1, "request SETFAN 0 30"}}},
        // A set that comes after the sleep notice, while the hand-back runs:
        // it must not engage its fan once the sleep is answered.
        {"set-between-sleep-and-wake",
         "slow",
         {{0, "request SETFAN 1 50"},
          {30, "request SETFAN 0 40"},
          {40, "sleep"},
          {40.01, "request SETFAN 0 90"},
          {60, "wake"}}},
        // A sleep while an AUTOFAN is still retrying fan 1's unlock (its
        // writes failed for a while): the sleep is answered within 20 s all
        // the same.
        {"sleep-during-a-long-autofan",
         "slow",
         {{0, "request SETFAN 1 50"},
          {24.6, "request SETFAN 0 0"},
          {25.8, "request AUTOFAN 1"},
          {31.2, "fault F1md write 0x82 6"},
          {40, "sleep"},
          {60, "wake"}}},
        // A SET that fails at fan 0's target leaves fan 1, which it never
        // reached, at its earlier setting: still held, and shown by HELD.
        {"failed-set-keeps-the-fan-it-never-reached",
         "default",
         {{0, "request SETFAN 1 95"},
          {5, "request SETFAN 0 80"},
          {10, "fault F0Tg write 0x82 3"},
          {10.5, "request SET 90"},
          {12, "request HELD"}}},
        // The machine that refuses manual mode: every set fails, nothing is
        // left held or manual.
        {"refused-manual-mode",
         "refuses",
         {{0, "open 1"},
          {0.1, "send 1 SETFAN 0 50"},
          {1, "request SET 70"},
          {3, "sleep"},
          {4, "wake"},
          {6, "close 1"}}},
        // Intel: take-backs are engaged again, a target written elsewhere is
        // let go, a stop in the middle hands back the rest.
        {"intel-take-back-and-stop",
         "intel",
         {{0, "request SETFAN 0 50"},
          {1, "request SETFAN 1 70"},
          {8, "takeback 0"},
          {20, "elsewhere 1 3000"},
          {30, "stop"}}},
        // Fan 1's engagement on the slow machine fails late, its last
        // accepted manual write still to show, while its mode refuses writes:
        // the rollback's first reading of automatic is not the fan back.
        {"rollback-with-a-manual-write-still-to-show",
         "slow",
         {{7.2, "request SETFAN 1 5"},
          {31.6, "request SETFAN 0 40"},
          {37.3, "fault F1md write 0x82 2"}}},
        // AUTOFAN 1 gives up on the slow machine with its last write of 0
        // still to show, and the next set finds fan 1 manual: its OK must
        // still be true once that 0 would have shown.
        {"set-after-a-return-still-to-show",
         "slow",
         {{5.2, "request SETFAN 1 25"},
          {26.7, "request AUTOFAN 1"},
          {31.1, "fault F1md write 0x82 6"},
          {43.2, "request SETFAN 1 35"}}},
        // A sleep cuts fan 1's engagement while its last accepted manual
        // write is still to show and its mode refuses writes: the fan is
        // back before the answer, or named in it and returned after the
        // wake, never turning manual while the machine sleeps.
        {"sleep-cuts-a-set-whose-manual-write-is-still-to-show",
         "slow",
         {{0, "request SETFAN 1 60"},
          {7.1, "fault F1md write 0x82 5"},
          {7.4, "sleep"},
          {30, "wake"}}},
        {"sleep-names-a-fan-whose-manual-write-showed-late",
         "slow",
         {{0, "request SETFAN 1 60"},
          {7.1, "fault F1md write 0x82 30"},
          {7.4, "sleep"},
          {30, "wake"}}},
        // The wake's re-apply meets a target write that fails for a while:
        // the setting stays the request's, and a look applies it once the
        // write works again.
        {"wake-reapply-through-a-failed-write",
         "default",
         {{0, "request SETFAN 0 50"},
          {10, "sleep"},
          {12, "wake"},
          {16.5, "fault F0Tg write 0x82 30"}}},
        // A session's CURVE takes a fan a request set, and the session ends
        // while the curve's first step still waits behind a slow set: the
        // fan goes back with the session, not to the request's setting.
        {"session-curve-ends-before-its-first-step",
         "slow",
         {{0, "request SETFAN 0 50"},
          {5, "request SETFAN 1 60"},
          {5.5, "open 1"},
          {5.6, "send 1 CURVE 0 Tp01 40:0,60:60"},
          {6, "close 1"}}},
        // HELD while a curve's first step is still engaging fan 1 (its mode
        // shows late): the fan is the curve's already.
        {"held-during-a-curves-first-step",
         "slow",
         {{0, "request CURVE 1 Tp01 40:0,60:60"}, {0.5, "request HELD"}, {1, "request HELD"}}},
        // A session's CURVE for the fan an older set is still engaging, and
        // the session ends before that set does: the fan goes back with the
        // session, not to the older set's setting.
        {"session-curve-over-a-running-set",
         "slow",
         {{0, "request SETFAN 0 50"},
          {5, "request SETFAN 1 60"},
          {5.5, "open 1"},
          {6, "send 1 CURVE 1 Tp01 40:0,60:60"},
          {6.5, "close 1"}}},
        // A SET that fails at fan 0's target ends the curve a session keeps
        // on fan 1 without reaching fan 1: the curve follows the fan again,
        // and puts back a target another process writes.
        {"failed-set-leaves-the-curve-it-never-reached",
         "intel",
         {{3.1, "open 2"},
          {37, "send 2 CURVE 1 TC0P 40:0,60:60"},
          {39.7, "fault F0Tg write 0x82 6"},
          {44.6, "request SET 10"},
          {48.2, "elsewhere 1 4400"}}},
        // The same for a request's curve, then a sleep: the curve's fan goes
        // back with the others, never left manual and unnamed.
        {"failed-set-leaves-the-curve-it-never-reached-through-sleep",
         "intel",
         {{0, "request CURVE 1 TC0P 40:0,60:60"},
          {5, "fault F0Tg write 0x82 7"},
          {6, "request SET 80"},
          {10, "elsewhere 1 3600"},
          {20, "sleep"},
          {30, "wake"}}},
    };
}

namespace {

struct Drawer {
    explicit Drawer(uint64_t seed) : random(seed * 0x9e3779b97f4a7c15ULL + 1) {}

    int below(int n) { return static_cast<int>(random() % static_cast<uint64_t>(n)); }
    double between(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    }
    std::string share() { return std::to_string(below(21) * 5); }

    std::mt19937_64 random;
};

// A fan command as a client would send it.
std::string fanCommand(Drawer& draw, const std::string& sensor) {
    const std::string fan = std::to_string(draw.below(2));
    switch (draw.below(10)) {
        case 0:
            return "SET " + draw.share();
        case 1:
            return "AUTO";
        case 2:
        case 3:
            return "AUTOFAN " + fan;
        case 4:
            return "CURVE " + fan + " " + sensor + " 40:0,60:60";
        case 5:
            return "SETRPM " + fan + " " + std::to_string(2000 + draw.below(25) * 100);
        default:
            return "SETFAN " + fan + " " + draw.share();
    }
}

}  // namespace

Schedule randomSchedule(uint64_t seed) {
    Drawer draw(seed);
    static const char* const machines[] = {"default", "intel", "slow", "refuses"};
    Schedule schedule;
    schedule.name = "seed-" + std::to_string(seed);
    schedule.machine = machines[draw.below(4)];
    const bool intel = schedule.machine == "intel";
    const std::string sensor = intel ? "TC0P" : "Tp01";
    const std::string modeKey = intel ? "Md" : "md";

    const int count = 8 + draw.below(20);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(draw.between(0, 60));
    }
    std::sort(times.begin(), times.end());
    std::set<int> open;
    bool asleep = false;
    for (double at : times) {
        const int session = 1 + draw.below(3);
        const std::string fan = std::to_string(draw.below(2));
        std::string what;
        switch (draw.below(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
                what = "request " + fanCommand(draw, sensor);
                break;
            case 4:
                what = draw.below(2) ? "request HELD" : "request CURVES";
                break;
            case 5:
            case 6:
                what = open.count(session)
                           ? "send " + std::to_string(session) + " " + fanCommand(draw, sensor)
                           : "open " + std::to_string(session);
                open.insert(session);
                break;
            case 7:
                if (open.count(session)) {
                    what = "send " + std::to_string(session) + " " + fanCommand(draw, sensor);
                } else {
                    what = "open " + std::to_string(session);
                    open.insert(session);
                }
                break;
            case 8:
                if (open.erase(session)) {
                    what = (draw.below(2) ? "close " : "die ") + std::to_string(session);
                }
                break;
            case 9:
            case 10:
                what = asleep ? "wake" : "sleep";
                asleep = !asleep;
                break;
            case 11:
                what = "takeback " + fan;
                break;
            case 12:
                what = "elsewhere " + fan + " " + std::to_string(2500 + draw.below(20) * 100);
                break;
            case 13:
                what =
                    "fault F" + fan + modeKey + " write 0x82 " + std::to_string(1 + draw.below(8));
                break;
            case 14:
                what = "fault F" + fan + "Tg " + (draw.below(2) ? "write 0x82 " : "delay 2 ") +
                       std::to_string(1 + draw.below(8));
                break;
            case 15:
                what = "fault " + sensor + " read 0x84 " + std::to_string(1 + draw.below(20));
                break;
            case 16:
                what = "temperature " + sensor + " " + std::to_string(30 + draw.below(40));
                break;
            case 17:
                // A release of Ftst that fails for a while (a machine with one).
                what = intel ? "request SETFAN " + fan + " " + draw.share()
                             : "fault Ftst write 0x82 " + std::to_string(1 + draw.below(12));
                break;
            case 18:
                // Rarely, the stop comes in the middle of it all.
                if (draw.below(6) == 0) {
                    what = "stop";
                }
                break;
            default:
                what = "request SETFAN " + fan + " " + draw.share();
        }
        if (what.empty()) {
            continue;
        }
        schedule.events.push_back({at, what});
        if (what == "stop") {
            return schedule;
        }
    }
    if (asleep) {
        schedule.events.push_back({times.back() + draw.between(0.5, 20), "wake"});
    }
    return schedule;
}

}  // namespace fanhelper::interleaving
