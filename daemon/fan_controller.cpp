#include "daemon/fan_controller.h"

#include <algorithm>

namespace fanhelper {

bool supersedes(const std::set<int>& newer, const std::set<int>& waiting) {
    return std::includes(newer.begin(), newer.end(), waiting.begin(), waiting.end());
}

std::vector<FanJob> FanController::submit(uint64_t requester, FanCommand command) {
    FanJob job{requester, std::move(command), {}};
    job.covers = coveredFans(job.command);
    std::vector<FanJob> superseded;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (supersedes(job.covers, it->covers)) {
            superseded.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    waiting_.push_back(std::move(job));
    return superseded;
}

std::optional<FanJob> FanController::takeNext() {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    FanJob next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

std::vector<FanJob> FanController::takeAll() {
    std::vector<FanJob> all(std::make_move_iterator(waiting_.begin()),
                            std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return all;
}

}  // namespace fanhelper
