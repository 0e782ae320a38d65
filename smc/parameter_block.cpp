#include "smc/parameter_block.h"

namespace fanhelper {

Bytes makeRequestBlock(uint32_t keyCode, uint8_t command) {
    // Every other byte, the reserved ones included, must stay zero: the user
    // client reads the whole block.
    Bytes request(static_cast<size_t>(smcSize), 0);
    put32(request, block::keyOffset, keyCode);
    request[block::commandOffset] = command;
    return request;
}

Bytes makeIndexRequestBlock(uint32_t index) {
    Bytes request = makeRequestBlock(0, kSMCGetKeyFromIndex);
    put32(request, block::keyIndexOffset, index);
    return request;
}

}  // namespace fanhelper
