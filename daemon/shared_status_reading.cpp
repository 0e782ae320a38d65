#include "daemon/shared_status_reading.h"

#include <algorithm>

namespace fanhelper {

const std::string& SharedStatusReading::at(double now, const std::function<std::string()>& read) {
    // A clock that went back (a fake one in tests) makes the reading stale.
    if (!readAt_ || now < *readAt_ || now - *readAt_ >= kTick) {
        line_ = read();
        readAt_ = now;
    }
    return line_;
}

void RoundReports::answer(const Read& read, const Send& send) {
    // Sending may end a session, and whatever that sets off finds a list of
    // its own to add to.
    answering_.swap(waiting_);
    read_.clear();
    for (const auto& asked : answering_) {
        const FanReport& report = asked.second;
        auto made = std::find_if(read_.begin(), read_.end(),
                                 [&report](const auto& kind) { return kind.first == report; });
        if (made == read_.end()) {
            read_.emplace_back(report, read(report));
            made = std::prev(read_.end());
        }
        send(asked.first, made->second);
    }
    answering_.clear();
}

}  // namespace fanhelper
