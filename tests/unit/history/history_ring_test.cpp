// The ring keeps the last samples within its bounds, packed, and gives back
// what it was given to the precision it keeps.
#include "history/history_ring.h"

#include <gtest/gtest.h>

namespace fanhelper {
namespace {

HistorySample sampleAt(int64_t time, size_t fans = 2) {
    HistorySample sample;
    sample.time = time;
    sample.cpu = 61.54;
    sample.gpu = std::nullopt;
    sample.guard = SampledGuard::thermal;
    for (size_t fan = 0; fan < fans; ++fan) {
        sample.fans.push_back(FanSample{1800.4 + fan,
                                        fan == 0 ? std::optional<double>(1800) : std::nullopt,
                                        SampledMode::manual, fan == 0 ? "session" : "none"});
    }
    return sample;
}

TEST(HistoryRing, GivesBackEachSampleToTheTenthOfADegreeAndTheWholeRpm) {
    HistoryRing ring;
    ring.add(sampleAt(1766130000));
    const std::vector<HistorySample> kept = ring.samplesBetween(0, 1766130000);
    ASSERT_EQ(kept.size(), 1u);
    HistorySample expected = sampleAt(1766130000);
    expected.cpu = 61.5;
    expected.fans[0].rpm = 1800;
    expected.fans[1].rpm = 1801;
    EXPECT_EQ(kept[0], expected);
}

// The bound: the oldest go first, by count and by bytes, whatever the fans.
TEST(HistoryRing, KeepsADayOfTheNewestSamplesWithinItsBytes) {
    struct Case {
        const char* name;
        size_t fans;
        size_t added;
        size_t expectedKept;
    };
    const size_t day = HistoryRing::kMostSamples;
    const Case cases[] = {
        {"fewer than a day", 2, 100, 100},
        {"a day and more, two fans", 2, day + 500, day},
        {"no fans", 0, day + 1, day},
        // 32 fans: a day would pass 2 MiB, so fewer are kept.
        {"many fans", 32, day + 10, HistoryRing::kSampleBytes / (9 + 32 * 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryRing ring;
        for (size_t i = 0; i < c.added; ++i) {
            ring.add(sampleAt(static_cast<int64_t>(1000 + 5 * i), c.fans));
        }
        // Events to their bound as well, with values longer than a short
        // string keeps in place.
        for (size_t i = 0; i <= HistoryRing::kMostEvents; ++i) {
            HistoryEvent event = history_events::handBackFailed(1, std::string(40, 'x'));
            event.time = static_cast<int64_t>(1000 + 5 * c.added);
            ring.record(event);
        }
        EXPECT_EQ(ring.sampleCount(), c.expectedKept);
        EXPECT_LE(ring.memoryBytes(), HistoryRing::kMostBytes);
        const std::vector<HistorySample> kept = ring.samplesBetween(0, INT64_MAX);
        ASSERT_EQ(kept.size(), c.expectedKept);
        EXPECT_EQ(kept.back().time, static_cast<int64_t>(1000 + 5 * (c.added - 1)));
        EXPECT_EQ(kept.front().time, static_cast<int64_t>(1000 + 5 * (c.added - c.expectedKept)));
    }
}

TEST(HistoryRing, AnotherFanCountStartsTheSamplesAfresh) {
    HistoryRing ring;
    ring.add(sampleAt(10, 2));
    ring.add(sampleAt(15, 2));
    ring.add(sampleAt(20, 3));
    EXPECT_EQ(ring.fanCount(), 3u);
    const std::vector<HistorySample> kept = ring.samplesBetween(0, 100);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].time, 20);
}

TEST(HistoryRing, KeepsTheSpanAskedForAndBoundsItsEvents) {
    HistoryRing ring;
    for (int64_t time = 100; time <= 200; time += 5) {
        ring.add(sampleAt(time));
    }
    EXPECT_EQ(ring.samplesBetween(150, 160).size(), 3u);
    for (size_t i = 0; i < HistoryRing::kMostEvents + 10; ++i) {
        HistoryEvent event = history_events::reassert(1, 2, 3);
        event.time = 1000 + static_cast<int64_t>(i);
        ring.record(event);
    }
    EXPECT_EQ(ring.eventCount(), HistoryRing::kMostEvents);
    EXPECT_EQ(ring.eventsBetween(0, INT64_MAX).front().time, 1010);
    // One a day later sends every older one away.
    HistoryEvent late = history_events::wake(2);
    late.time = 1000 + HistoryRing::kMostEvents + 10 + kHistorySpan;
    ring.record(late);
    EXPECT_EQ(ring.eventCount(), 1u);
}

}  // namespace
}  // namespace fanhelper
