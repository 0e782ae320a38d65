/*
 * Replaces the IOKit functions at link time with versions that log their arguments and return
 * prepared answers. All of them share one state object: a test fills in the answers, runs the
 * transport, then reads the call log and the last request from the same object. Resetting it
 * between tests is needed, since it lives as long as the program.
 */
#include "iokit_double.h"

#include <algorithm>
#include <cstring>

using fanhelper::testing::iokitDouble;

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be private to this file.
const mach_port_t kIOMainPortDefault = fanhelper::testing::kDoubleMainPort;
mach_port_t mach_task_self_ = fanhelper::testing::kDoubleTaskPort;

namespace {
// A dictionary handle only compared, never dereferenced.
struct __CFDictionary* const kMatchingDictionary = reinterpret_cast<struct __CFDictionary*>(0x10);
}  // namespace

namespace fanhelper::testing {

IOKitDouble& iokitDouble() {
    static IOKitDouble state;
    return state;
}

void resetIOKitDouble() {
    // Assigns over the same object, so references obtained earlier stay valid while answers return
    // to their defaults and the log empties.
    iokitDouble() = IOKitDouble{};
}

}  // namespace fanhelper::testing

CFMutableDictionaryRef IOServiceMatching(const char* name) {
    iokitDouble().calls.push_back(std::string("IOServiceMatching ") + name);
    return iokitDouble().matchingFound ? kMatchingDictionary : nullptr;
}

io_service_t IOServiceGetMatchingService(mach_port_t mainPort, CFDictionaryRef matching) {
    iokitDouble().calls.push_back("IOServiceGetMatchingService port=" + std::to_string(mainPort) +
                                  (matching == kMatchingDictionary ? " matching" : " other"));
    return iokitDouble().service;
}

kern_return_t IOServiceOpen(io_service_t service, task_port_t owningTask, uint32_t type,
                            io_connect_t* connect) {
    iokitDouble().calls.push_back("IOServiceOpen service=" + std::to_string(service) + " task=" +
                                  std::to_string(owningTask) + " type=" + std::to_string(type));
    *connect = iokitDouble().openConnection;
    // The handle is stored even when this result is an error, which lets a test produce a refused
    // open that leaves a handle behind.
    return iokitDouble().openResult;
}

kern_return_t IOObjectRelease(io_object_t object) {
    iokitDouble().calls.push_back("IOObjectRelease " + std::to_string(object));
    return 0;
}

kern_return_t IOConnectCallStructMethod(mach_port_t connection, uint32_t selector,
                                        const void* inputStruct, size_t inputStructCnt,
                                        void* outputStruct, size_t* outputStructCnt) {
    auto& state = iokitDouble();
    state.calls.push_back("IOConnectCallStructMethod connection=" + std::to_string(connection) +
                          " selector=" + std::to_string(selector) +
                          " in=" + std::to_string(inputStructCnt) +
                          " out=" + std::to_string(*outputStructCnt));
    const auto* in = static_cast<const uint8_t*>(inputStruct);
    state.lastRequest.assign(in, in + inputStructCnt);
    auto* out = static_cast<uint8_t*>(outputStruct);
    state.lastReplyCapacity = *outputStructCnt;
    // Must run before the copy below, which overwrites the buffer the caller prepared.
    state.lastReplyZeroFilled =
        std::all_of(out, out + *outputStructCnt, [](uint8_t b) { return b == 0; });
    // Copies no more than the caller's capacity. The size reported afterwards is set
    // independently, so a test can claim 40 bytes while a full block was copied.
    std::memcpy(out, state.replyBlock.data(), std::min(state.replyBlock.size(), *outputStructCnt));
    *outputStructCnt = state.replySize;
    return state.callResult;
}

kern_return_t IOServiceClose(io_connect_t connect) {
    iokitDouble().calls.push_back("IOServiceClose " + std::to_string(connect));
    return 0;
}
