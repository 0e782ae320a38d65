/*
 * Sends hand-built request blocks to an in-memory SMC machine and checks which ones it refuses and
 * what it prints. Two kinds of failure are kept apart: the return code of the exchange, for a
 * block that breaks the protocol, and the result byte at offset 40 of the reply, for a sound
 * request about a key that does not exist. A shared helper opens a new machine, sends one block
 * and returns code, reply and captured stderr, so a write in one exchange cannot affect another.
 * The closed-connection test drives the machine itself, because it has to close between opening
 * and sending.
 */
#include <gtest/gtest.h>

#include <functional>

#include "sim/simulated_machine.h"
#include "sim/user_client.h"
#include "smc/parameter_block.h"

namespace fanhelper::testing {
namespace {

// The keys differ in how they fit the value area, the 32 bytes from offset 48 to the end of the
// block: F0Tg needs 4 bytes, "Big " needs 40. The blank in "Big " is the fourth character of the
// name.
const char* const kMachine =
    "key F0Tg type=\"flt \" size=4 attr=0xd4 value=1800\n"
    "key \"Big \" type=\"ch8*\" size=40\n";

struct Exchange {
    // Return code of the call; 0 can still come with a non-zero result byte in the reply.
    int32_t code = 0;
    Bytes reply;
    std::string stderrText;
};

Exchange exchangeOnce(const Bytes& request) {
    auto transport = makeInMemoryMachine(kMachine);
    // An ASSERT macro would not compile here, because it returns void from a function that returns
    // a value.
    EXPECT_TRUE(transport.ok());
    SmcTransport& machine = *transport.value();
    uint32_t connection = machine.open().connection;
    Exchange result;
    result.reply.assign(80, 0);
    // A named variable is needed because the exchange takes the size by reference and may store
    // the reply's size in it.
    size_t replySize = 80;
    ::testing::internal::CaptureStderr();
    result.code = machine.exchange(connection, request, result.reply, replySize);
    // Ends the capture that began after open(), so the text holds only what the exchange printed.
    // GoogleTest allows one stderr capture at a time, so this must run before the next call starts
    // another.
    result.stderrText = ::testing::internal::GetCapturedStderr();
    return result;
}

// The data size defaults to 0, which is what an info request must carry; reads and writes pass the
// key's size unless the mismatch is the point of the test.
Bytes request(const std::string& key, uint8_t command, uint32_t dataSize = 0) {
    Bytes block = makeRequestBlock(fourCharCode(key), command);
    put32(block, block::dataSizeOffset, dataSize);
    return block;
}

// Blocks are otherwise well formed, so the expected line names the rule under test. Where two size
// rules apply, the range check is reported: a write of 0 bytes to F0Tg also differs from the key's
// size of 4, yet the message is "outside 1..32".
TEST(MalformedRequest, IsRefusedWithBadArgumentAndOneLineSayingWhy) {
    struct Case {
        const char* comment;
        std::function<Bytes()> build;
        const char* line;
    };
    const Case cases[] = {
        // the block must be exactly 80 bytes
        {"short block", [] { return Bytes(79, 0); }, "request block is 79 bytes, not 80"},
        // only 5, 6, 8 and 9 are commands
        {"unknown command", [] { return request("F0Tg", 7); },
         "unknown command byte 7 for key F0Tg"},
        // reserved bytes after the key, between attributes and result, after result, after command
        {"reserved 4",
         [] {
             auto b = request("F0Tg", 9);
             b[4] = 1;
             return b;
         },
         "reserved byte at offset 4 is not zero (info F0Tg)"},
        {"reserved 38",
         [] {
             auto b = request("F0Tg", 9);
             b[38] = 1;
             return b;
         },
         "reserved byte at offset 38 is not zero (info F0Tg)"},
        {"reserved 41",
         [] {
             // Data size 4 matches F0Tg, leaving the reserved byte as the only defect of this
             // read.
             auto b = request("F0Tg", 5, 4);
             b[41] = 1;
             return b;
         },
         "reserved byte at offset 41 is not zero (read F0Tg)"},
        {"reserved 47",
         [] {
             auto b = request("F0Tg", 9);
             b[47] = 1;
             return b;
         },
         "reserved byte at offset 47 is not zero (info F0Tg)"},
        // the index field belongs to key-from-index requests alone
        {"index on info",
         [] {
             auto b = request("F0Tg", 9);
             b[44] = 1;
             return b;
         },
         "reserved byte at offset 44 is not zero (info F0Tg)"},
        {"index on read",
         [] {
             auto b = request("F0Tg", 5, 4);
             // The word is stored least significant byte first, so 0x01000000 leaves offsets 44 to
             // 46 zero and puts the 1 at 47, the offset the message names.
             put32(b, 44, 0x01000000);
             return b;
         },
         "reserved byte at offset 47 is not zero (read F0Tg)"},
        {"size on index", [] { return request("", 8, 4); },
         "the data size must be zero in a index request (0x00000000)"},
        {"value on index",
         [] {
             // An index request leaves the key field zero, so the message shows 0x00000000 and not
             // the index 3.
             auto b = makeIndexRequestBlock(3);
             b[48] = 1;
             return b;
         },
         "the value bytes must be zero in a index request (0x00000000)"},
        {"reserved 43 on index",
         [] {
             auto b = makeIndexRequestBlock(3);
             b[43] = 1;
             return b;
         },
         "reserved byte at offset 43 is not zero (index 0x00000000)"},
        // fields the caller never sets
        {"result byte set",
         [] {
             auto b = request("F0Tg", 9);
             b[40] = 0x84;
             return b;
         },
         "the result byte must be zero in a info request (F0Tg)"},
        {"data type set",
         [] {
             auto b = request("F0Tg", 5, 4);
             put32(b, 32, 1);
             return b;
         },
         "the data type must be zero in a read request (F0Tg)"},
        {"attributes set",
         [] {
             auto b = request("F0Tg", 6, 4);
             b[36] = 0xd4;
             return b;
         },
         "the data attributes must be zero in a write request (F0Tg)"},
        {"size on info", [] { return request("F0Tg", 9, 4); },
         "the data size must be zero in a info request (F0Tg)"},
        {"value on read",
         [] {
             auto b = request("F0Tg", 5, 4);
             b[48] = 1;
             return b;
         },
         "the value bytes must be zero in a read request (F0Tg)"},
        {"value past the size on write",
         [] {
             // With data size 4 the value occupies offsets 48 to 51, so 52 is the first byte that
             // must stay zero.
             auto b = request("F0Tg", 6, 4);
             b[52] = 1;
             return b;
         },
         "the value bytes past the data size must be zero in a write request (F0Tg)"},
        // data sizes that do not fit the key or the value area
        {"read size differs", [] { return request("F0Tg", 5, 2); },
         "read of F0Tg carries data size 2 but the key's size is 4"},
        {"write size differs", [] { return request("F0Tg", 6, 1); },
         "write of F0Tg carries data size 1 but the key's size is 4"},
        {"write of nothing", [] { return request("F0Tg", 6, 0); },
         "write of F0Tg carries data size 0, outside 1..32"},
        {"write beyond the value area", [] { return request("Big ", 6, 40); },
         "write of Big  carries data size 40, outside 1..32"},
        // an unprintable key is shown by its code
        {"unprintable key",
         [] {
             auto b = request("F0Tg", 7);
             // The key is stored least significant byte first: F0Tg is 0x46305467, and replacing
             // byte 0, the "g" (0x67), gives 0x46305401.
             b[0] = 0x01;
             return b;
         },
         "unknown command byte 7 for key 0x46305401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        Exchange result = exchangeOnce(c.build());
        EXPECT_EQ(result.code, kIOReturnBadArgument);
        // Comparing the whole text also proves that nothing but this one line was printed.
        EXPECT_EQ(result.stderrText, std::string("tarnwick-fanhelper simulator: ") + c.line + "\n");
    }
}

TEST(MalformedRequest, SoundBlocksPassSilently) {
    Exchange info = exchangeOnce(request("F0Tg", 9));
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.stderrText, "");
    EXPECT_EQ(get32(info.reply, 28), 4u);
    EXPECT_EQ(get32(info.reply, 32), fourCharCode("flt "));
    EXPECT_EQ(info.reply[36], 0xd4);
    EXPECT_EQ(info.reply[40], 0);

    // The size equals the key's own 40, which is enough for a read; the same size is refused for a
    // write, whose bytes would have to fit in the block.
    Exchange big = exchangeOnce(request("Big ", 5, 40));
    EXPECT_EQ(big.code, 0) << "a read may name a size above the value area";

    Bytes write = request("F0Tg", 6, 4);
    write[48] = 0x00;
    write[49] = 0x00;
    // Together the four bytes are 4800 as a little-endian single (0x45960000).
    write[50] = 0x96;
    write[51] = 0x45;
    EXPECT_EQ(exchangeOnce(write).code, 0);
}

TEST(MalformedRequest, UnknownKeyIsAResultByteNotAFault) {
    Exchange read = exchangeOnce(request("Nope", 5, 4));
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(read.reply[40], kSMCKeyNotFoundResult);
    EXPECT_EQ(read.stderrText, "");
}

TEST(MalformedRequest, ExchangeOnAClosedConnectionFails) {
    auto transport = makeInMemoryMachine(kMachine);
    ASSERT_TRUE(transport.ok());
    SmcTransport& machine = *transport.value();
    uint32_t connection = machine.open().connection;
    EXPECT_NE(connection, 0u);
    machine.close(connection);
    // The connection is already closed here, and capturing starts afterwards, so the "not open"
    // text must come from the exchange.
    Bytes reply(80, 0);
    size_t replySize = 80;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(machine.exchange(connection, request("F0Tg", 9), reply, replySize), kIOReturnNotOpen);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not open"), std::string::npos);
}

}  // namespace
}  // namespace fanhelper::testing
