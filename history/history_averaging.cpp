/*
 * Condenses a run of samples into one averaged sample per time step, in a single pass.
 * averageByStep numbers a sample's step by its distance back from the end and gathers readings in
 * StepMeans; when the number changes, averaged turns the gathered step into a sample and the sums
 * start afresh. This needs samples in time order, since a step met again later would come out
 * twice.
 */
#include "history/history_averaging.h"

#include <optional>

namespace fanhelper {
namespace {

struct Mean {
    double sum = 0;
    int count = 0;

    void add(const std::optional<double>& value) {
        if (value) {
            sum += *value;
            ++count;
        }
    }
    std::optional<double> value() const {
        // The count check keeps a mean without readings from dividing zero by zero.
        return count > 0 ? std::optional<double>(sum / count) : std::nullopt;
    }
};

struct StepMeans {
    Mean cpu;
    Mean gpu;
    std::vector<Mean> rpm;
    std::vector<Mean> target;
    HistorySample last;
};

HistorySample averaged(const StepMeans& step) {
    HistorySample sample = step.last;
    sample.cpu = step.cpu.value();
    sample.gpu = step.gpu.value();
    // The indexing needs rpm and target to be as long as last.fans, which the caller ensures by
    // skipping other fan counts.
    for (size_t fan = 0; fan < sample.fans.size(); ++fan) {
        sample.fans[fan].rpm = step.rpm[fan].value();
        sample.fans[fan].target = step.target[fan].value();
    }
    return sample;
}

}  // namespace

std::vector<HistorySample> averageByStep(const std::vector<HistorySample>& samples, int step,
                                         int64_t end) {
    if (samples.empty()) {
        return {};
    }
    const size_t fans = samples.back().fans.size();
    std::vector<HistorySample> steps;
    std::optional<int64_t> current;
    StepMeans means;
    for (const HistorySample& sample : samples) {
        if (sample.fans.size() != fans) {
            continue;
        }
        if (step <= kSamplePeriod) {
            steps.push_back(sample);
            continue;
        }
        // Steps end at `end`, `end - step`, ...: a sample at the end of the
        // span is in the last step, one a step earlier in the one before.
        const int64_t back = end >= sample.time ? (end - sample.time) / step
                                                : -((sample.time - end + step - 1) / step);
        // With end 1000 and step 60, times 941 to 1000 give 0, 940 gives 1, and 1001 to 1060 give
        // -1: rounding up past the end keeps later samples out of step 0.
        if (current && *current != back) {
            steps.push_back(averaged(means));
        }
        if (!current || *current != back) {
            current = back;
            means = StepMeans{};
            means.rpm.resize(fans);
            means.target.resize(fans);
        }
        means.cpu.add(sample.cpu);
        means.gpu.add(sample.gpu);
        for (size_t fan = 0; fan < fans; ++fan) {
            means.rpm[fan].add(sample.fans[fan].rpm);
            means.target[fan].add(sample.fans[fan].target);
        }
        means.last = sample;
    }
    // No later sample closes the last step, so it is added here. When samples were passed through
    // unchanged, current is still empty.
    if (current) {
        steps.push_back(averaged(means));
    }
    return steps;
}

}  // namespace fanhelper
