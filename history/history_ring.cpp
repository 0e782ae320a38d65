/*
 * Packs samples into fixed-size byte records in a ring and keeps events in a queue beside them.
 * add writes a record field by field and unpack reads it back from the same offsets, so the two
 * must change together. The record size follows from the fan count, which is why a sample with
 * another count goes through reshape and drops the samples kept so far, though not the events.
 * Events are bounded separately in record, by number, bytes and age.
 */
#include "history/history_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace fanhelper {
namespace {

// These sizes must match the offsets used in add and unpack. Two fans make a record of 9 + 2 * 6 =
// 21 bytes.
constexpr size_t kHeaderBytes = 4 + 2 + 2 + 1;  // time, cpu, gpu, guard
constexpr size_t kFanBytes = 2 + 2 + 1 + 1;     // rpm, target, mode, owner

// Marks for a reading that is missing. Both lie outside what the packing functions clamp real
// values to, so no reading can be mistaken for one.
constexpr int16_t kNoTemperature = std::numeric_limits<int16_t>::min();
constexpr uint16_t kNoSpeed = std::numeric_limits<uint16_t>::max();

// Copied bytewise because records have odd sizes and sit back to back, so a field may be
// unaligned.
void put16(uint8_t* at, uint16_t value) {
    std::memcpy(at, &value, sizeof value);
}

uint16_t get16(const uint8_t* at) {
    uint16_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint16_t packTemperature(const std::optional<double>& celsius) {
    if (!celsius || !std::isfinite(*celsius)) {
        return static_cast<uint16_t>(kNoTemperature);
    }
    // Holds the value within 300 degrees either side of zero, which fits an int16_t: 45.67 becomes
    // 457 and reads back as 45.7.
    const double tenths = std::clamp(std::round(*celsius * 10), -3000.0, 3000.0);
    return static_cast<uint16_t>(static_cast<int16_t>(tenths));
}

std::optional<double> unpackTemperature(uint16_t packed) {
    const auto tenths = static_cast<int16_t>(packed);
    if (tenths == kNoTemperature) {
        return std::nullopt;
    }
    return tenths / 10.0;
}

uint16_t packSpeed(const std::optional<double>& rpm) {
    if (!rpm || !std::isfinite(*rpm)) {
        return kNoSpeed;
    }
    // The top is 65534, one below the mark for no speed; negative speeds become 0.
    return static_cast<uint16_t>(std::clamp(std::round(*rpm), 0.0, kNoSpeed - 1.0));
}

std::optional<double> unpackSpeed(uint16_t packed) {
    if (packed == kNoSpeed) {
        return std::nullopt;
    }
    return packed;
}

// Times before 1970 become 0, and those beyond 32 bits the largest value, instead of wrapping
// round.
uint32_t packTime(int64_t time) {
    return static_cast<uint32_t>(
        std::clamp<int64_t>(time, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

HistoryRing::HistoryRing(size_t mostSamples, size_t mostBytes)
    : mostSamples_(mostSamples), mostBytes_(mostBytes) {
    reshape(0);
}

size_t HistoryRing::recordBytes() const {
    return kHeaderBytes + fans_ * kFanBytes;
}

// Empties the ring and sets how many records fit. With the default limits, 12 fans take 81 bytes a
// record and a full day of 17280 fits; 13 take 87, so 16525 do. The owner table can be cleared as
// well, since no record is left to refer to it.
void HistoryRing::reshape(size_t fans) {
    fans_ = fans;
    capacity_ = std::min(mostSamples_, mostBytes_ / recordBytes());
    records_.clear();
    records_.shrink_to_fit();
    first_ = 0;
    count_ = 0;
    owners_.clear();
}

// Names are only appended until reshape clears the table, so an index stored in a record keeps its
// meaning.
uint8_t HistoryRing::ownerIndex(const std::string& owner) {
    auto found = std::find(owners_.begin(), owners_.end(), owner);
    if (found != owners_.end()) {
        return static_cast<uint8_t>(found - owners_.begin());
    }
    if (owners_.size() >= kMostOwners) {
        return ownerIndex("unknown");
    }
    owners_.push_back(owner);
    return static_cast<uint8_t>(owners_.size() - 1);
}

void HistoryRing::add(const HistorySample& sample) {
    if (sample.fans.size() != fans_) {
        reshape(sample.fans.size());
    }
    // Not even one record fits in the byte limit; going on would divide by zero below.
    if (capacity_ == 0) {
        return;
    }
    const size_t size = recordBytes();
    size_t slot = 0;
    if (count_ < capacity_) {
        // Until the ring is full first_ stays 0, so this is the slot just past the last record.
        slot = (first_ + count_) % capacity_;
        if (records_.capacity() < (slot + 1) * size) {
            // Grown in steps of an eighth, never past the capacity, so a
            // ring that is not full takes little more than it holds.
            const size_t wanted =
                std::min(capacity_, std::max<size_t>(64, count_ + count_ / 8 + 1));
            // Reserving first keeps resize from picking a larger growth of its own. With 800
            // records held, room is made for 901.
            records_.reserve(wanted * size);
        }
        records_.resize((slot + 1) * size);
        ++count_;
    } else {
        // Full: the oldest record gives up its slot and the next one becomes the oldest. With a
        // capacity of 3, the fourth sample goes to slot 0 and reading then starts at slot 1.
        slot = first_;
        first_ = (first_ + 1) % capacity_;
    }
    // Taken only now, as the resize above may have moved the storage.
    uint8_t* at = records_.data() + slot * size;
    const uint32_t time = packTime(sample.time);
    std::memcpy(at, &time, sizeof time);
    put16(at + 4, packTemperature(sample.cpu));
    put16(at + 6, packTemperature(sample.gpu));
    at[8] = static_cast<uint8_t>(sample.guard);
    at += kHeaderBytes;
    for (const FanSample& fan : sample.fans) {
        put16(at, packSpeed(fan.rpm));
        put16(at + 2, packSpeed(fan.target));
        at[4] = static_cast<uint8_t>(fan.mode);
        at[5] = ownerIndex(fan.owner);
        at += kFanBytes;
    }
}

HistorySample HistoryRing::unpack(size_t slot) const {
    const uint8_t* at = records_.data() + slot * recordBytes();
    HistorySample sample;
    uint32_t time = 0;
    std::memcpy(&time, at, sizeof time);
    sample.time = time;
    sample.cpu = unpackTemperature(get16(at + 4));
    sample.gpu = unpackTemperature(get16(at + 6));
    sample.guard = static_cast<SampledGuard>(at[8]);
    at += kHeaderBytes;
    for (size_t fan = 0; fan < fans_; ++fan, at += kFanBytes) {
        FanSample kept;
        kept.rpm = unpackSpeed(get16(at));
        kept.target = unpackSpeed(get16(at + 2));
        kept.mode = static_cast<SampledMode>(at[4]);
        kept.owner = at[5] < owners_.size() ? owners_[at[5]] : "unknown";
        sample.fans.push_back(std::move(kept));
    }
    return sample;
}

std::vector<HistorySample> HistoryRing::samplesBetween(int64_t from, int64_t to) const {
    std::vector<HistorySample> found;
    for (size_t i = 0; i < count_; ++i) {
        // Walks from the oldest record, wrapping at the end. Only the time is read at first, so
        // records outside the range are not unpacked.
        const size_t slot = (first_ + i) % capacity_;
        uint32_t time = 0;
        std::memcpy(&time, records_.data() + slot * recordBytes(), sizeof time);
        if (time >= from && time <= to) {
            found.push_back(unpack(slot));
        }
    }
    return found;
}

// Counts capacities, not lengths, to reflect the storage held. record adds this figure when an
// event comes in and subtracts it when the event goes, so a kept event must not be altered or
// eventsBytes_ drifts.
size_t HistoryRing::eventBytes(const HistoryEvent& event) {
    size_t bytes = sizeof(HistoryEvent) + event.kind.capacity() +
                   event.fields.capacity() * sizeof(event.fields[0]);
    for (const auto& [key, value] : event.fields) {
        bytes += key.capacity() + value.capacity();
    }
    return bytes;
}

void HistoryRing::record(HistoryEvent event) {
    event.fields.shrink_to_fit();
    // Read before the event is moved from, like the byte count below.
    const int64_t oldest = event.time - kHistorySpan;
    eventsBytes_ += eventBytes(event);
    events_.push_back(std::move(event));
    // Lets go from the front only. A new event at 100000 drops front events before 13600; one that
    // alone exceeds kEventBytes empties the queue and is itself dropped.
    while (!events_.empty() && (events_.size() > kMostEvents || eventsBytes_ > kEventBytes ||
                                events_.front().time < oldest)) {
        eventsBytes_ -= eventBytes(events_.front());
        events_.pop_front();
    }
}

std::vector<HistoryEvent> HistoryRing::eventsBetween(int64_t from, int64_t to) const {
    std::vector<HistoryEvent> found;
    for (const HistoryEvent& event : events_) {
        if (event.time >= from && event.time <= to) {
            found.push_back(event);
        }
    }
    return found;
}

size_t HistoryRing::memoryBytes() const {
    size_t bytes = sizeof(*this) + records_.capacity() + owners_.capacity() * sizeof(std::string);
    for (const std::string& owner : owners_) {
        bytes += owner.capacity();
    }
    return bytes + eventsBytes_;
}

}  // namespace fanhelper
