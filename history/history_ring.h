#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "history/history_event.h"
#include "history/history_sample.h"

namespace fanhelper {

/// The daemon's memory of the last day: samples packed into a ring of fixed
/// records (the oldest overwritten first) and the events beside them, both
/// bounded. A record keeps the time in whole seconds, temperatures to a
/// tenth of a degree, speeds and targets in whole rpm and the owner as an
/// index into a small table of the owners seen. A sample with another fan
/// count than the kept ones (the machine's fans were discovered anew)
/// starts the samples afresh. Plain data, owned by one thread.
class HistoryRing {
  public:
    /// What samples and events may take together, in bytes.
    static constexpr size_t kMostBytes = 2 * 1024 * 1024;
    /// A day of samples.
    static constexpr size_t kMostSamples = kHistorySpan / kSamplePeriod;
    /// The events kept at most, and the bytes they may take of kMostBytes
    /// (the samples have the rest); older ones, and those more than a day
    /// older than the newest, go first.
    static constexpr size_t kMostEvents = 2048;
    static constexpr size_t kEventBytes = 640 * 1024;
    /// What the records may take: the rest, less room for the owner table.
    static constexpr size_t kSampleBytes = kMostBytes - kEventBytes - 4096;
    /// The owners told apart at most; a further one is kept as "unknown".
    static constexpr size_t kMostOwners = 64;

    /// At most `mostSamples` records in at most `mostBytes`.
    explicit HistoryRing(size_t mostSamples = kMostSamples, size_t mostBytes = kSampleBytes);

    void add(const HistorySample& sample);
    /// Keeps `event`, and lets go of the events more than a day older.
    void record(HistoryEvent event);

    /// The samples and events whose times lie in [from, to], oldest first.
    std::vector<HistorySample> samplesBetween(int64_t from, int64_t to) const;
    std::vector<HistoryEvent> eventsBetween(int64_t from, int64_t to) const;

    size_t sampleCount() const { return count_; }
    size_t eventCount() const { return events_.size(); }
    /// The fan count of the kept samples.
    size_t fanCount() const { return fans_; }
    /// How many samples fit for the current fan count.
    size_t sampleCapacity() const { return capacity_; }
    /// What the ring takes in memory now: its records' storage, the owner
    /// table and the events with their texts.
    size_t memoryBytes() const;

  private:
    size_t recordBytes() const;
    void reshape(size_t fans);
    HistorySample unpack(size_t slot) const;
    uint8_t ownerIndex(const std::string& owner);
    static size_t eventBytes(const HistoryEvent& event);

    size_t mostSamples_;
    size_t mostBytes_;
    size_t fans_ = 0;
    size_t capacity_ = 0;
    /// Records, `capacity_` at most: the oldest at `first_`.
    std::vector<uint8_t> records_;
    size_t first_ = 0;
    size_t count_ = 0;
    std::vector<std::string> owners_;
    std::deque<HistoryEvent> events_;
    size_t eventsBytes_ = 0;
};

}  // namespace fanhelper
