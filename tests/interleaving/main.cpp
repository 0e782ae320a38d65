// The daemon's core under seeded schedules and interleavings (see HACKING.md,
// "The interleaving test").
//
//   interleaving_test --fixed [--seeds N]     every fixed schedule, each under
//                                             interleavings 1..N (8)
//   interleaving_test --case NAME --seed K    one fixed schedule, interleaving K
//   interleaving_test --seed K                the random schedule K
//   interleaving_test --schedule FILE [--seed K]
//                                             a schedule as a failing run
//                                             printed it, interleaving K
//   interleaving_test --random --first-seed K [--seconds S]
//                                             random schedules K, K+1, ... for
//                                             S seconds (or as long as
//                                             FANHELPER_INTERLEAVING_SECONDS says;
//                                             60 when neither does)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/interleaving/schedule.h"
#include "tests/interleaving/world.h"

namespace {

using namespace fanhelper::interleaving;

// Splits the text into lines and indents the last `lines` of them by four spaces. Of three lines
// with `lines` = 2, the copy starts at index 1; a text with no more lines than asked for comes
// back whole.
std::string tail(const std::string& text, size_t lines) {
    std::vector<std::string> all;
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
        all.push_back(text.substr(begin, end + 1 - begin));
        begin = end + 1;
    }
    // A last line that was cut off without its newline still counts as a line, and gets one so
    // that the next printf starts on its own.
    if (begin < text.size()) {
        all.push_back(text.substr(begin) + "\n");
    }
    std::string out;
    for (size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) {
        out += "    " + all[i];
    }
    return out;
}

// Prints what broke, the schedule and the one command that replays it.
bool judged(const Schedule& schedule, uint64_t seed, const Verdict& verdict,
            const std::string& replay, bool verbose) {
    // The sweeps pass verbose = false, so a schedule that holds prints nothing here. The replays
    // of a single schedule pass true and print story and log even when nothing broke.
    if (verdict.failures.empty() && !verbose) {
        return true;
    }
    std::printf("%s%s",
                verdict.failures.empty() ? "passed: " : "FAILED: ", schedule.text().c_str());
    for (const std::string& failure : verdict.failures) {
        std::printf("  broken: %s\n", failure.c_str());
    }
    std::printf("  what happened:\n%s", tail(verdict.story, verbose ? 400 : 60).c_str());
    std::printf("  the daemon's log:\n%s", tail(verdict.log, verbose ? 400 : 40).c_str());
    std::printf("  replay: %s\n", replay.c_str());
    (void)seed;
    return verdict.failures.empty();
}

// A schedule as text() prints it (a failing run's, edited to narrow it
// down).
std::optional<Schedule> readSchedule(const std::string& path) {
    // An empty result means only that the file could not be opened. Lines that are neither a
    // heading nor a timed event are skipped, so a file without events gives an empty schedule.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        return std::nullopt;
    }
    Schedule schedule;
    char line[1024];
    while (std::fgets(line, sizeof line, file)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        // "schedule " and " machine=" are nine characters each. In "schedule seed-7 machine=slow"
        // the second is found at 15, so the name is the six characters from 9 and the machine
        // starts at 24. Without a machine the name runs to the end of the line and the machine
        // keeps its default.
        if (text.rfind("schedule ", 0) == 0) {
            const size_t machine = text.find(" machine=");
            schedule.name = text.substr(9, machine - 9);
            if (machine != std::string::npos) {
                schedule.machine = text.substr(machine + 9);
            }
            continue;
        }
        char* end = nullptr;
        const double at = std::strtod(text.c_str(), &end);
        // strtod consumed nothing, so the line does not begin with a time: blank lines and remarks
        // end here.
        if (end == text.c_str()) {
            continue;
        }
        // strtod skips leading blanks and stops behind the number: "  13.5 request AUTOFAN 0"
        // gives 13.5 and the event from "request" on. A time with nothing after it adds no event.
        const size_t what = text.find_first_not_of(' ', static_cast<size_t>(end - text.c_str()));
        if (what != std::string::npos) {
            schedule.events.push_back({at, text.substr(what)});
        }
    }
    std::fclose(file);
    return schedule;
}

// Returns a copy, since the list that fixedSchedules() builds lives only as long as the loop.
std::optional<Schedule> fixedNamed(const std::string& name) {
    for (const Schedule& schedule : fixedSchedules()) {
        if (schedule.name == name) {
            return schedule;
        }
    }
    return std::nullopt;
}

}  // namespace

// When several modes are given, the first in this order wins: --schedule, --case, --seed (unless
// --random is there), --fixed, --random. The exit status is 0 when nothing broke, 1 when something
// did and 64 for arguments or a schedule that cannot be used.
int main(int argc, char** argv) {
    const std::string program = "build/tests/interleaving/interleaving_test";
    bool fixed = false;
    bool random = false;
    std::optional<uint64_t> seed;
    uint64_t firstSeed = 1;
    uint64_t seeds = 8;
    std::optional<std::string> name;
    std::optional<std::string> file;
    double seconds = 60;
    // Read before the arguments, so that --seconds overrides the environment.
    if (const char* given = std::getenv("FANHELPER_INTERLEAVING_SECONDS")) {
        seconds = std::atof(given);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null at the last argument: an option that needs a value and has none falls through to
        // the usage message.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--fixed") {
            fixed = true;
        } else if (arg == "--random") {
            random = true;
        } else if (arg == "--seed" && next) {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--first-seed" && next) {
            firstSeed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seeds" && next) {
            seeds = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--seconds" && next) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--case" && next) {
            name = argv[++i];
        } else if (arg == "--schedule" && next) {
            file = argv[++i];
        } else {
            std::fprintf(stderr, "usage: see the head of tests/interleaving/main.cpp\n");
            return 64;
        }
    }

    if (file) {
        std::optional<Schedule> schedule = readSchedule(*file);
        if (!schedule) {
            std::fprintf(stderr, "cannot read %s\n", file->c_str());
            return 64;
        }
        const uint64_t k = seed.value_or(1);
        return judged(*schedule, k, runSchedule(*schedule, k),
                      program + " --schedule " + *file + " --seed " + std::to_string(k), true)
                   ? 0
                   : 1;
    }
    if (name) {
        std::optional<Schedule> schedule = fixedNamed(*name);
        if (!schedule) {
            std::fprintf(stderr, "no fixed schedule %s\n", name->c_str());
            return 64;
        }
        const uint64_t k = seed.value_or(1);
        return judged(*schedule, k, runSchedule(*schedule, k),
                      program + " --case " + *name + " --seed " + std::to_string(k), true)
                   ? 0
                   : 1;
    }
    // One number both draws the schedule and picks its interleaving, as in the random loop below,
    // so this mode replays what that loop reports. With --random the seed is left aside, because
    // that loop counts from firstSeed.
    if (seed && !random) {
        const Schedule schedule = randomSchedule(*seed);
        return judged(schedule, *seed, runSchedule(schedule, *seed),
                      program + " --seed " + std::to_string(*seed), true)
                   ? 0
                   : 1;
    }
    if (fixed) {
        // Counts schedules, not interleavings, because the inner loop ends at the first failure.
        int broken = 0;
        for (const Schedule& schedule : fixedSchedules()) {
            for (uint64_t k = 1; k <= seeds; ++k) {
                const Verdict verdict = runSchedule(schedule, k);
                if (!judged(schedule, k, verdict,
                            program + " --case " + schedule.name + " --seed " + std::to_string(k),
                            false)) {
                    ++broken;
                    break;  // one interleaving that breaks it is enough
                }
            }
            std::printf("%s %s\n", broken ? "checked" : "ok", schedule.name.c_str());
        }
        std::printf("%d fixed schedule(s) broken\n", broken);
        return broken == 0 ? 0 : 1;
    }
    if (random) {
        const auto begin = std::chrono::steady_clock::now();
        uint64_t ran = 0;
        int broken = 0;
        double simulated = 0;
        for (uint64_t k = firstSeed;; ++k) {
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
            // Checked only between schedules: one that has begun runs to its end even past the
            // time limit. Three broken schedules end the run early, and a limit of 0 runs none.
            if (spent.count() >= seconds || broken >= 3) {
                break;
            }
            const Schedule schedule = randomSchedule(k);
            const Verdict verdict = runSchedule(schedule, k);
            // Adds up the time each verdict reports, which the summary prints apart from the real
            // seconds that limit the loop.
            simulated += verdict.seconds;
            ++ran;
            if (!judged(schedule, k, verdict, program + " --seed " + std::to_string(k), false)) {
                ++broken;
            }
        }
        std::printf("%llu random schedule(s) from seed %llu, %.0f s simulated, %d broken\n",
                    static_cast<unsigned long long>(ran),
                    static_cast<unsigned long long>(firstSeed), simulated, broken);
        return broken == 0 ? 0 : 1;
    }
    // Reached when the arguments were understood but chose no mode, for example --seeds 4 alone.
    std::fprintf(stderr, "usage: see the head of tests/interleaving/main.cpp\n");
    return 64;
}
