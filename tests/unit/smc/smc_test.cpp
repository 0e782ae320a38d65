#include "smc/smc.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "smc/parameter_block.h"

namespace fanhelper {
namespace {

/// A transport that answers from a small table of keys and records every
/// request block it is handed.
class RecordingTransport : public SmcTransport {
  public:
    // What a read or write whose data size is not the key's gets.
    static constexpr int32_t kBadArgument = static_cast<int32_t>(0xE00002C2);

    struct Key {
        uint32_t size = 0;
        uint32_t typeCode = 0;
        uint8_t attributes = 0;
        Bytes value;             // written at offset 48 of a read reply
        uint8_t readResult = 0;  // result byte of read and write replies
    };

    std::map<uint32_t, Key> keys;
    // What key-from-index requests answer: the code at offset 0, or this
    // result byte for an index past the end.
    std::vector<uint32_t> table;
    uint8_t indexPastEndResult = 0xb8;
    // Forced answers of every exchange.
    int32_t returnCode = 0;
    size_t replySize = 80;
    std::optional<size_t> replyBufferSize;  // resizes the reply buffer when set

    std::vector<Bytes> requests;
    std::vector<uint32_t> closed;
    bool replyArrivedZeroFilled = true;

    // Whether the caller counts as root when an exchange is refused.
    bool root = false;

    OpenOutcome open() override { return {true, 0, 7}; }
    bool callerIsRoot() const override { return root; }

    int32_t exchange(uint32_t, const Bytes& request, Bytes& reply, size_t& size) override {
        requests.push_back(request);
        if (size != 80 || reply != Bytes(80, 0)) {
            replyArrivedZeroFilled = false;
        }
        size = replySize;
        if (replyBufferSize) {
            reply.resize(*replyBufferSize);
            return returnCode;
        }
        if (returnCode != 0) {
            return returnCode;
        }
        if (request[block::commandOffset] == kSMCGetKeyFromIndex) {
            uint32_t index = get32(request, block::keyIndexOffset);
            if (index < table.size()) {
                put32(reply, block::keyOffset, table[index]);
            } else {
                reply[block::resultOffset] = indexPastEndResult;
            }
            return 0;
        }
        auto found = keys.find(get32(request, block::keyOffset));
        if (found == keys.end()) {
            reply[block::resultOffset] = kSMCKeyNotFoundResult;
            return 0;
        }
        const Key& key = found->second;
        if (request[block::commandOffset] != kSMCGetKeyInfo &&
            get32(request, block::dataSizeOffset) != key.size) {
            return kBadArgument;
        }
        switch (request[block::commandOffset]) {
            case kSMCGetKeyInfo:
                put32(reply, block::dataSizeOffset, key.size);
                put32(reply, block::dataTypeOffset, key.typeCode);
                reply[block::dataAttributesOffset] = key.attributes;
                break;
            case kSMCReadBytes:
                std::copy(key.value.begin(), key.value.end(), reply.begin() + block::valueOffset);
                reply[block::resultOffset] = key.readResult;
                break;
            default:
                reply[block::resultOffset] = key.readResult;
                break;
        }
        return 0;
    }

    void close(uint32_t connection) override { closed.push_back(connection); }
};

class SMCTest : public ::testing::Test {
  protected:
    void SetUp() override {
        transport = std::make_shared<RecordingTransport>();
        smc = SMC::create(transport);
        ASSERT_NE(smc, nullptr);
    }

    void addKey(const std::string& name, uint32_t size, const std::string& type, Bytes value = {},
                uint8_t attributes = 0) {
        transport->keys[fourCharCode(name)] = {size, fourCharCode(type), attributes,
                                               std::move(value)};
    }

    std::shared_ptr<RecordingTransport> transport;
    std::shared_ptr<SMC> smc;
};

TEST(RequestBlock, OnlyKeyAndCommandAreSet) {
    Bytes expected(80, 0);
    expected[0] = 0x6D;
    expected[1] = 0x75;
    expected[2] = 0x4E;
    expected[3] = 0x46;
    expected[42] = 9;
    EXPECT_EQ(makeRequestBlock(fourCharCode("FNum"), kSMCGetKeyInfo), expected);
}

TEST(RequestBlock, KeyFromIndexCarriesOnlyTheIndexAndTheCommand) {
    Bytes expected(80, 0);
    expected[42] = 8;
    expected[44] = 0x04;
    expected[45] = 0x03;
    expected[46] = 0x02;
    expected[47] = 0x01;
    EXPECT_EQ(makeIndexRequestBlock(0x01020304), expected);
}

TEST(SMCErrorDescription, TheFiveTexts) {
    const struct {
        SMCError error;
        std::string description;
    } cases[] = {
        {SMCError::callFailed(0), "smc_call_failed_0"},
        {SMCError::callFailed(-536870206), "smc_call_failed_-536870206"},
        {SMCError::callFailed(17), "smc_call_failed_17"},
        {SMCError::keyNotFound("F9Ac"), "key_not_found_F9Ac"},
        // Always two lower-case hexadecimal digits.
        {SMCError::smcResult(0x85), "smc_result_0x85"},
        {SMCError::smcResult(0x0A), "smc_result_0x0a"},
        {SMCError::smcResult(0xFF), "smc_result_0xff"},
        {SMCError::badData("x"), "bad_data_x"},
        {SMCError::notPrivileged(), "root_required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(c.error.description(), c.description);
    }
}

TEST_F(SMCTest, InfoReadsSizeTypeAndAttributesOfTheReply) {
    addKey("F0Tg", 4, "flt ", {}, 0xD4);
    auto info = smc->info("F0Tg");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value(), (SMCKeyInfo{4, fourCharCode("flt "), "flt ", 0xD4}));
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0], makeRequestBlock(fourCharCode("F0Tg"), kSMCGetKeyInfo));
    EXPECT_TRUE(transport->replyArrivedZeroFilled);
    EXPECT_TRUE(smc->exists("F0Tg"));
    EXPECT_EQ(smc->typeName("F0Tg"), "flt ");
}

TEST_F(SMCTest, ReadSendsTheKeySizeAndReturnsThatManyValueBytes) {
    // The attribute byte comes from the key information: the read reply
    // carries none.
    addKey("F0Mn", 2, "fpe2", {0x13, 0x88, 0xEE}, 0x05);
    auto value = smc->read("F0Mn");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value(), (SMCValue{"fpe2", {0x13, 0x88}, 0x05}));
    ASSERT_EQ(transport->requests.size(), 2u);
    Bytes expected = makeRequestBlock(fourCharCode("F0Mn"), kSMCReadBytes);
    put32(expected, block::dataSizeOffset, 2);
    EXPECT_EQ(transport->requests[1], expected);
    EXPECT_EQ(smc->readNumber("F0Mn"), 1250);
}

TEST_F(SMCTest, ReadSizesAreCappedAtThirtyTwoBytes) {
    Bytes big(32, 0x5A);
    const struct {
        const char* key;
        uint32_t size;
        size_t bytesRead;
    } cases[] = {
        {"ZERO", 0, 0},
        {"FULL", 32, 32},
        // A reported size past the value field still reads only the field.
        {"HUGE", 33, 32},
        {"MAXI", 0xFFFFFFFF, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        addKey(c.key, c.size, "ui8 ", big);
        auto value = smc->read(c.key);
        ASSERT_TRUE(value.ok());
        EXPECT_EQ(value.value().bytes, Bytes(c.bytesRead, 0x5A));
        EXPECT_EQ(get32(transport->requests.back(), block::dataSizeOffset), c.size);
    }
    EXPECT_EQ(smc->readNumber("ZERO"), std::nullopt);
}

TEST_F(SMCTest, NonAsciiTypeCodeReadsWithAnEmptyTypeAndNoNumber) {
    transport->keys[fourCharCode("WEIR")] = {2, 0xC0FFEE00, 0, {0x01, 0x02}};
    auto value = smc->read("WEIR");
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(value.value().type, "");
    EXPECT_EQ(smc->typeName("WEIR"), "");
    EXPECT_EQ(smc->readNumber("WEIR"), std::nullopt);
}

TEST_F(SMCTest, WriteSendsTheEncodedBytes) {
    addKey("F0Tg", 2, "fpe2");
    ASSERT_TRUE(smc->write("F0Tg", 1250).ok());
    ASSERT_EQ(transport->requests.size(), 2u);
    Bytes expected = makeRequestBlock(fourCharCode("F0Tg"), kSMCWriteBytes);
    put32(expected, block::dataSizeOffset, 2);
    expected[48] = 0x13;
    expected[49] = 0x88;
    EXPECT_EQ(transport->requests[1], expected);
}

TEST_F(SMCTest, WriteThatCannotBeEncodedForTheKeySendsNothing) {
    addKey("F0Tg", 2, "flt ");
    addKey("F0Md", 1, "flag");
    addKey("WEIR", 1, "ui8 ");
    transport->keys[fourCharCode("WEIR")].typeCode = 0x80000000;
    addKey("F1Md", 1, "si8 ");
    const struct {
        const char* key;
        std::string description;
    } cases[] = {
        // Encoded four bytes for a two-byte key.
        {"F0Tg", "bad_data_size_mismatch_F0Tg_4_vs_2"},
        // A type not in the codec table, trailing blanks kept.
        {"F0Md", "bad_data_unsupported_type_flag_for_F0Md"},
        // The type name keeps its trailing blank in the text.
        {"F1Md", "bad_data_unsupported_type_si8 _for_F1Md"},
        // A type code that is not ASCII has the empty name.
        {"WEIR", "bad_data_unsupported_type__for_WEIR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        transport->requests.clear();
        auto written = smc->write(c.key, 1);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().description(), c.description);
        ASSERT_EQ(transport->requests.size(), 1u);
        EXPECT_EQ(transport->requests[0][block::commandOffset], kSMCGetKeyInfo);
    }
}

TEST_F(SMCTest, ResultBytesAreTheOnlySuccessTest) {
    // Key lookups spelled by the caller, not by the code.
    auto missing = smc->read("f9ac");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), SMCError::keyNotFound("f9ac"));
    EXPECT_EQ(missing.error().description(), "key_not_found_f9ac");
    EXPECT_EQ(transport->requests.size(), 1u);
    EXPECT_FALSE(smc->exists("f9ac"));
    EXPECT_EQ(smc->typeName("f9ac"), std::nullopt);
    EXPECT_EQ(smc->readNumber("f9ac"), std::nullopt);

    // The second exchange of a read or write can fail on its own.
    addKey("F0Ac", 2, "fpe2", {0x13, 0x88});
    transport->keys[fourCharCode("F0Ac")].readResult = 0x85;
    auto read = smc->read("F0Ac");
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().description(), "smc_result_0x85");
    auto written = smc->write("F0Ac", 1);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().description(), "smc_result_0x85");
    transport->keys[fourCharCode("F0Ac")].readResult = kSMCKeyNotFoundResult;
    EXPECT_EQ(smc->write("F0Ac", 1).error(), SMCError::keyNotFound("F0Ac"));
}

TEST_F(SMCTest, ExchangeFailuresMapToErrorsForEveryOperation) {
    addKey("F0Ac", 2, "fpe2", {0x13, 0x88});
    const struct {
        const char* name;
        int32_t returnCode;
        size_t replySize;
        std::optional<size_t> replyBufferSize;
        std::string description;
    } cases[] = {
        {"not privileged", kIONotPrivileged, 80, std::nullopt, "root_required"},
        {"other code", static_cast<int32_t>(0xE00002C2), 80, std::nullopt,
         "smc_call_failed_-536870206"},
        // A failing code wins over the reply size.
        {"not privileged and short", kIONotPrivileged, 0, std::nullopt, "root_required"},
        // Success with a short reply is a failed call with code 0.
        {"short reply", 0, 79, std::nullopt, "smc_call_failed_0"},
        {"empty reply", 0, 0, std::nullopt, "smc_call_failed_0"},
        // A buffer cut short counts as a short reply even when the size says 80.
        {"shrunk buffer", 0, 80, 41, "smc_call_failed_0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->returnCode = c.returnCode;
        transport->replySize = c.replySize;
        transport->replyBufferSize = c.replyBufferSize;
        transport->requests.clear();
        auto info = smc->info("F0Ac");
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().description(), c.description);
        auto read = smc->read("F0Ac");
        ASSERT_FALSE(read.ok());
        EXPECT_EQ(read.error().description(), c.description);
        auto written = smc->write("F0Ac", 1);
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().description(), c.description);
        EXPECT_FALSE(smc->exists("F0Ac"));
        EXPECT_EQ(smc->typeName("F0Ac"), std::nullopt);
        EXPECT_EQ(smc->readNumber("F0Ac"), std::nullopt);
        // A failed key-information query ends read and write at once.
        EXPECT_EQ(transport->requests.size(), 6u);
    }
    // The connection stays usable afterwards.
    transport->returnCode = 0;
    transport->replySize = 80;
    transport->replyBufferSize.reset();
    EXPECT_EQ(smc->readNumber("F0Ac"), 1250);
}

TEST_F(SMCTest, KeyInformationIsAskedOnceAndAgainOnlyAfterAFailure) {
    const int32_t kBadArgumentCode = RecordingTransport::kBadArgument;
    addKey("TC0P", 2, "sp78", {0x30, 0x00});
    addKey("F0Md", 1, "ui8 ", {0x00});
    auto commands = [&] {
        std::string sent;
        for (const Bytes& request : transport->requests) {
            const uint8_t command = request[block::commandOffset];
            sent += command == kSMCGetKeyInfo ? 'i' : command == kSMCReadBytes ? 'r' : 'w';
        }
        transport->requests.clear();
        return sent;
    };
    EXPECT_EQ(smc->readNumber("TC0P"), 48);
    EXPECT_EQ(smc->readNumber("TC0P"), 48);
    EXPECT_EQ(smc->typeName("TC0P"), "sp78");
    EXPECT_EQ(commands(), "irr");
    // That a key is missing is kept too, and is no fault of the connection.
    EXPECT_FALSE(smc->exists("TG0P"));
    EXPECT_FALSE(smc->read("TG0P").ok());
    EXPECT_EQ(commands(), "i");
    EXPECT_FALSE(smc->faltered());

    // The key changed size: the read with the kept size fails, the new
    // information is asked once and the read made again with it.
    transport->keys[fourCharCode("TC0P")].size = 1;
    ASSERT_TRUE(smc->read("TC0P").ok());
    EXPECT_EQ(smc->read("TC0P").value().bytes, Bytes{0x30});
    EXPECT_EQ(commands(), "rirr");
    EXPECT_FALSE(smc->faltered());
    // So for a write whose key changed type (and so size).
    ASSERT_TRUE(smc->write("F0Md", 1).ok());
    addKey("F0Md", 2, "ui16");
    ASSERT_TRUE(smc->write("F0Md", 1).ok());
    EXPECT_EQ(commands(), "iwwiw");
    EXPECT_FALSE(smc->faltered());

    // A failure with unchanged information stands, and is not made again; a
    // key's own result byte is no fault of the connection, a failed call is.
    transport->keys[fourCharCode("TC0P")].readResult = 0x85;
    EXPECT_EQ(smc->read("TC0P").error(), SMCError::smcResult(0x85));
    EXPECT_EQ(commands(), "ri");
    EXPECT_FALSE(smc->faltered());
    transport->returnCode = kBadArgumentCode;
    EXPECT_EQ(smc->read("TC0P").error(), SMCError::callFailed(kBadArgumentCode));
    EXPECT_TRUE(smc->faltered());
    transport->returnCode = 0;
    commands();

    // A kept key that has gone is asked about once, then known missing.
    auto fresh = SMC::create(transport);
    EXPECT_EQ(fresh->readNumber("F0Md"), 0);
    transport->keys.erase(fourCharCode("F0Md"));
    EXPECT_EQ(fresh->read("F0Md").error(), SMCError::keyNotFound("F0Md"));
    EXPECT_FALSE(fresh->exists("F0Md"));
    EXPECT_EQ(commands(), "irri");
    EXPECT_TRUE(fresh->faltered());
}

TEST(SMCLifecycle, CreationFollowsTheOpenOutcomeAndReleaseCloses) {
    struct Opener : RecordingTransport {
        OpenOutcome outcome;
        OpenOutcome open() override { return outcome; }
    };
    const struct {
        const char* name;
        SmcTransport::OpenOutcome outcome;
        bool created;
        std::vector<uint32_t> closed;
    } cases[] = {
        {"open", {true, 0, 9}, true, {9}},
        {"no service", {false, 0, 9}, false, {}},
        {"open failed", {true, -1, 0}, false, {}},
        // A failed open that left a handle has it closed.
        {"open failed with a handle", {true, -1, 9}, false, {9}},
        {"handle 0", {true, 0, 0}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<Opener>();
        transport->outcome = c.outcome;
        auto smc = SMC::create(transport);
        EXPECT_EQ(smc != nullptr, c.created);
        if (smc) {
            EXPECT_EQ(smc->connection(), c.outcome.connection);
            EXPECT_TRUE(transport->closed.empty());
            smc.reset();
        }
        EXPECT_EQ(transport->closed, c.closed);
    }
    EXPECT_EQ(SMC::create(nullptr), nullptr);
}

TEST_F(SMCTest, KeyCodeAtAnswersTheCodeAtOffsetZeroOfTheReply) {
    transport->table = {fourCharCode("#KEY"), fourCharCode("F0Ac"), fourCharCode("TC0P")};
    auto code = smc->keyCodeAt(2);
    ASSERT_TRUE(code.ok());
    EXPECT_EQ(stringFromCode(code.value()), "TC0P");
    ASSERT_EQ(transport->requests.size(), 1u);
    EXPECT_EQ(transport->requests[0], makeIndexRequestBlock(2));

    // No key was named, so even 0x84 is a plain result byte.
    EXPECT_EQ(smc->keyCodeAt(3).error().description(), "smc_result_0xb8");
    transport->indexPastEndResult = kSMCKeyNotFoundResult;
    EXPECT_EQ(smc->keyCodeAt(3).error().description(), "smc_result_0x84");
    transport->returnCode = kIONotPrivileged;
    EXPECT_EQ(smc->keyCodeAt(0).error().description(), "root_required");
}

TEST_F(SMCTest, ARefusalToRootIsTheKeysRefusalNeverMissingOrRootRequired) {
    addKey("F0md", 1, "ui8 ", {0x01});
    transport->returnCode = kIONotPrivileged;
    transport->root = true;
    EXPECT_EQ(smc->info("F0md").error(), SMCError::refused("F0md"));
    EXPECT_EQ(smc->read("F0md").error(), SMCError::refused("F0md"));
    EXPECT_EQ(smc->write("F0md", 0).error(), SMCError::refused("F0md"));
    EXPECT_EQ(smc->read("F0md").error().description(), "refused");
    EXPECT_FALSE(smc->exists("F0md"));
    transport->root = false;
    EXPECT_EQ(smc->read("F0md").error(), SMCError::notPrivileged());
}

TEST_F(SMCTest, KeyCountIsTheBigEndianUi32OfHashKey) {
    EXPECT_EQ(smc->keyCount().error().description(), "key_not_found_#KEY");
    addKey("#KEY", 4, "ui32", {0x00, 0x00, 0x03, 0x5f});
    // The connection keeps that the key is missing; a new one finds it.
    smc = SMC::create(transport);
    transport->requests.clear();
    auto count = smc->keyCount();
    ASSERT_TRUE(count.ok());
    EXPECT_EQ(count.value(), 863u);
    EXPECT_EQ(transport->requests.size(), 2u);

    addKey("#KEY", 2, "ui16", {0x03, 0x5f});
    EXPECT_EQ(smc->keyCount().error().description(), "bad_data_unexpected_type_ui16_for_#KEY");
}

}  // namespace
}  // namespace fanhelper
