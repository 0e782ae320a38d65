#include "daemon/request_read.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Connection {
    int fds[2] = {-1, -1};
    Connection() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Connection() {
        close(fds[0]);
        close(fds[1]);
    }
    int daemon() const { return fds[0]; }
    int client() const { return fds[1]; }
};

// A client that sends one byte of its text every 11 seconds: each look at the
// clock finds the next byte arrived and 11 more seconds gone.
class DrippingClient final : public Clock {
  public:
    DrippingClient(int fd, std::string text) : fd_(fd), text_(std::move(text)) {}
    double now() override {
        if (sent_ < text_.size()) {
            EXPECT_EQ(write(fd_, &text_[sent_++], 1), 1);
        }
        now_ += 11;
        return now_;
    }
    void sleepFor(double seconds) override { now_ += seconds; }

  private:
    int fd_;
    std::string text_;
    size_t sent_ = 0;
    double now_ = 1000;
};

TEST(ReadRequest, ADrippingClientGetsTwelveSecondsInAll) {
    Connection connection;
    DrippingClient client(connection.client(), "PING\n");
    setCurrentClock(&client);
    // Accepted at 1000: the first byte comes at 1011, the second at 1022,
    // after the deadline.
    EXPECT_EQ(text(readRequest(connection.daemon(), 1024, 1012)), "P");
    setCurrentClock(nullptr);
}

TEST(ReadRequest, ALineSentAtOnceIsReadAsBefore) {
    testing::FakeClock clock;
    struct Case {
        std::string sent;
        size_t limit;
        std::string request;
    };
    const Case cases[] = {
        // Up to the chunk with the first line feed, the rest of it included.
        {"PING\nSTATUS\n", 1024, "PING\nSTATUS\n"},
        // Cut at the limit.
        {"PING " + std::string(2000, 'x'), 1024, "PING " + std::string(1019, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 12));
        Connection connection;
        ASSERT_EQ(write(connection.client(), c.sent.data(), c.sent.size()),
                  static_cast<ssize_t>(c.sent.size()));
        EXPECT_EQ(text(readRequest(connection.daemon(), c.limit, clock.now() + 12)), c.request);
    }
    // A half-close ends the request at once; a deadline already gone gives
    // an empty one without waiting.
    Connection halfClosed;
    ASSERT_EQ(write(halfClosed.client(), "PING", 4), 4);
    shutdown(halfClosed.client(), SHUT_WR);
    EXPECT_EQ(text(readRequest(halfClosed.daemon(), 1024, clock.now() + 12)), "PING");
    Connection late;
    EXPECT_EQ(text(readRequest(late.daemon(), 1024, clock.now())), "");
}

// A stop request, signalled on the wake descriptor, ends the read of a
// silent client at once instead of at its deadline.
TEST(ReadRequest, TheWakeDescriptorEndsTheReadAtOnce) {
    testing::FakeClock clock;
    Connection connection;
    int wake[2];
    ASSERT_EQ(pipe(wake), 0);
    ASSERT_EQ(write(wake[1], "!", 1), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(text(readRequest(connection.daemon(), 1024, clock.now() + 12, wake[0])), "");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    close(wake[0]);
    close(wake[1]);
}

}  // namespace
}  // namespace fanhelper
