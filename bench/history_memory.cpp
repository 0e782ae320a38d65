// The memory of a day of history: 17,280 samples (one every 5 s) of two fans
// and the hottest of ten sensors, and the events kept beside them, in the
// daemon's ring, beside the same samples and events kept as plain values (a
// deque of samples), measured in the same run by counting the heap bytes
// each holds. The goal is at most 2 MiB for the ring. Also the size of the
// history file and of a whole day's HISTORY reply, and the time to make it.
//
// Usage: history_memory

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <new>

#include "history/history_averaging.h"
#include "history/history_file.h"
#include "history/history_json.h"
#include "history/history_ring.h"

namespace {

// Every allocation of the program is counted, with its size kept before it.
size_t liveBytes = 0;

}  // namespace

void* operator new(size_t size) {
    auto* block = static_cast<size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *block = size;
    liveBytes += size;
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    char* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
    liveBytes -= *reinterpret_cast<size_t*>(block);
    std::free(block);
}

void operator delete(void* pointer, size_t) noexcept {
    operator delete(pointer);
}

namespace {

using namespace fanhelper;

constexpr int64_t kStart = 1766130000;

// A plausible day: temperatures and speeds that move, a fan held by a
// session for part of it.
HistorySample sampleAt(size_t i) {
    HistorySample sample;
    sample.time = kStart + static_cast<int64_t>(i) * kSamplePeriod;
    sample.cpu = 45 + 20 * std::sin(static_cast<double>(i) / 300);
    sample.gpu = 40 + 10 * std::cos(static_cast<double>(i) / 200);
    sample.guard = i % 5000 < 10 ? SampledGuard::thermal : SampledGuard::none;
    const bool held = i % 2000 < 1000;
    sample.fans.push_back(FanSample{1800 + static_cast<double>(i % 700), held ? 3000.0 : 0.0,
                                    held ? SampledMode::manual : SampledMode::automatic,
                                    held ? "session" : "none"});
    if (!held) {
        sample.fans.back().target.reset();
    }
    sample.fans.push_back(FanSample{2000 + static_cast<double>(i % 300), std::nullopt,
                                    SampledMode::automatic, "none"});
    return sample;
}

HistoryEvent eventAt(size_t i) {
    HistoryEvent event = i % 2 == 0
                             ? history_events::reassert(1, 2, 3)
                             : history_events::command(CommandBy::session, "SETFAN", "50%", 0);
    event.time = kStart + static_cast<int64_t>(i) * 40;
    return event;
}

}  // namespace

int main() {
    const size_t samples = HistoryRing::kMostSamples;
    const size_t events = HistoryRing::kMostEvents;

    const size_t beforeRing = liveBytes;
    auto* ring = new HistoryRing();
    for (size_t i = 0; i < samples; ++i) {
        ring->add(sampleAt(i));
    }
    for (size_t i = 0; i < events; ++i) {
        ring->record(eventAt(i));
    }
    const size_t ringBytes = liveBytes - beforeRing;

    const size_t beforePlain = liveBytes;
    auto* plainSamples = new std::deque<HistorySample>();
    auto* plainEvents = new std::deque<HistoryEvent>();
    for (size_t i = 0; i < samples; ++i) {
        plainSamples->push_back(sampleAt(i));
    }
    for (size_t i = 0; i < ring->eventCount(); ++i) {
        plainEvents->push_back(eventAt(i));
    }
    const size_t plainBytes = liveBytes - beforePlain;

    const int64_t end = kStart + static_cast<int64_t>(samples) * kSamplePeriod;
    const auto started = std::chrono::steady_clock::now();
    const std::vector<HistorySample> day = ring->samplesBetween(end - kHistorySpan, end);
    const std::string reply =
        historyReply(day, ring->eventsBetween(end - kHistorySpan, end), kSamplePeriod, 2);
    const double replyMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    const std::string file = encodeHistoryFile(HistoryContent{day, ring->eventsBetween(0, end)});

    char folder[] = "/tmp/history_memory.XXXXXX";
    double writeMs = -1;
    if (mkdtemp(folder) != nullptr) {
        const std::string path = std::string(folder) + "/history";
        const auto writing = std::chrono::steady_clock::now();
        const bool written =
            writeHistoryFile(path, HistoryContent{day, ring->eventsBetween(0, end)}).ok();
        writeMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - writing)
                .count();
        if (!written) {
            writeMs = -1;
        }
        (void)unlink(path.c_str());
        (void)rmdir(folder);
    }

    std::printf("a day of history: %zu samples of 2 fans, %zu events\n", ring->sampleCount(),
                ring->eventCount());
    std::printf("ring:            %8zu bytes on the heap (it counts %zu)\n", ringBytes,
                ring->memoryBytes());
    std::printf("plain values:    %8zu bytes on the heap (baseline)\n", plainBytes);
    std::printf("ratio ring/plain: %.3f; ring/2 MiB: %.3f\n",
                static_cast<double>(ringBytes) / static_cast<double>(plainBytes),
                static_cast<double>(ringBytes) / HistoryRing::kMostBytes);
    std::printf("history file:    %8zu bytes, written (encoded, synced, renamed) in %.1f ms\n",
                file.size(), writeMs);
    std::printf("HISTORY 86400:   %8zu bytes, made in %.1f ms\n", reply.size(), replyMs);
    delete plainSamples;
    delete plainEvents;
    delete ring;
    return ringBytes <= HistoryRing::kMostBytes ? 0 : 1;
}
