/*
 * Queues each power notice and writes a byte that makes the pipe readable; take() drains the bytes
 * and hands over the queue, oldest first.
 */
#include "tests/interleaving/fake_power.h"

#include <fcntl.h>
#include <unistd.h>

namespace fanhelper::interleaving {

FakePower::FakePower(std::function<void()> onAllowed) : onAllowed_(std::move(onAllowed)) {
    int ends[2] = {-1, -1};
    if (pipe(ends) == 0) {
        read_ = FileDescriptor(ends[0]);
        write_ = FileDescriptor(ends[1]);
        // take() reads until nothing is left, so an empty pipe must end its loop instead of
        // blocking it.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
}

void FakePower::notice(PowerEvent event) {
    waiting_.push_back(event);
    const char byte = 1;
    (void)write(write_.get(), &byte, 1);
}

std::vector<PowerEvent> FakePower::take() {
    char bytes[64];
    while (read(read_.get(), bytes, sizeof bytes) > 0) {
    }
    std::vector<PowerEvent> taken;
    taken.swap(waiting_);
    return taken;
}

}  // namespace fanhelper::interleaving
