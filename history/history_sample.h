#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// The sampling period: one sample every this many seconds.
inline constexpr int kSamplePeriod = 5;
/// The longest span kept and asked for: a day.
inline constexpr int kHistorySpan = 86400;

/// A fan's mode as a sample saw it.
enum class SampledMode : uint8_t { unknown, automatic, manual, system };
/// What held the manual settings off the fans at a sample.
enum class SampledGuard : uint8_t { none, thermal, ceiling };

std::string_view sampledModeName(SampledMode mode);
std::optional<SampledMode> sampledModeNamed(std::string_view word);
std::string_view sampledGuardName(SampledGuard guard);
std::optional<SampledGuard> sampledGuardNamed(std::string_view word);

/// One fan at one sample: each reading nothing when it was not read.
struct FanSample {
    std::optional<double> rpm;
    /// The target the daemon holds the fan at; nothing when it holds none.
    std::optional<double> target;
    SampledMode mode = SampledMode::unknown;
    /// Who holds the fan: "none", "request", "session" or "profile:<name>".
    std::string owner = "none";

    bool operator==(const FanSample&) const = default;
};

/// What the daemon saw at one moment.
struct HistorySample {
    /// UTC seconds since 1970.
    int64_t time = 0;
    /// The hottest CPU and GPU sensors in °C.
    std::optional<double> cpu;
    std::optional<double> gpu;
    SampledGuard guard = SampledGuard::none;
    /// One per fan, in index order.
    std::vector<FanSample> fans;

    bool operator==(const HistorySample&) const = default;
};

}  // namespace fanhelper
