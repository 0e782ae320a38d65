#pragma once

#include <IOKit/IOKitLib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper::testing {

/// What the recording IOKit functions answer, and what they were asked.
struct IOKitDouble {
    // Answers.
    bool matchingFound = true;
    io_service_t service = 0x5E;
    kern_return_t openResult = 0;
    io_connect_t openConnection = 0xC0;
    kern_return_t callResult = 0;
    std::vector<uint8_t> replyBlock;  // copied into the reply buffer
    size_t replySize = 80;            // stored into *outputStructCnt

    // Calls, in order, one line each, e.g. "IOServiceOpen service=94 task=23130 type=0".
    std::vector<std::string> calls;
    std::vector<uint8_t> lastRequest;
    size_t lastReplyCapacity = 0;
    bool lastReplyZeroFilled = false;
};

/// The double the functions use; reset before each test.
IOKitDouble& iokitDouble();
void resetIOKitDouble();

inline constexpr mach_port_t kDoubleMainPort = 0x3A11;
inline constexpr mach_port_t kDoubleTaskPort = 0x5A5A;

}  // namespace fanhelper::testing
