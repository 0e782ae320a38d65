// Feeds arbitrary text to the machine-file parser, the file any user may edit
// by hand. A file that parses must keep its meaning through a save: every
// key's record rewritten with a changed value, a pending write and, where the
// key has one, a pending reclaim, as the simulator leaves it, reads back as
// the same machine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/machine_parser.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void requireSameKeys(const fanhelper::Machine& a, const fanhelper::Machine& b) {
    require(a.model == b.model && a.privilegedWrites == b.privilegedWrites);
    require(a.keys.size() == b.keys.size());
    for (size_t k = 0; k < a.keys.size(); ++k) {
        const fanhelper::SimulatedKey& x = a.keys[k];
        const fanhelper::SimulatedKey& y = b.keys[k];
        require(x.name == y.name && x.typeCode == y.typeCode && x.size == y.size);
        require(x.attributes == y.attributes && x.value == y.value && x.pending == y.pending);
        require(x.lockedBy == y.lockedBy && x.follows == y.follows && x.clamp == y.clamp);
        require(x.delay == y.delay && x.callError == y.callError);
        require(x.reclaimAfterReads == y.reclaimAfterReads &&
                x.reclaimAfterSeconds == y.reclaimAfterSeconds &&
                x.reclaimUnless == y.reclaimUnless && x.reclaim == y.reclaim);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = fanhelper::parseMachineText(text, "<fuzz>");
    if (!parsed) {
        const fanhelper::MachineFileError& error = parsed.error();
        require(error.line >= 1 && !error.problem.empty());
        require(error.diagnostic().find('\n') == std::string::npos);
        return 0;
    }
    fanhelper::MachineDocument document = std::move(parsed.value());
    require(document.places.size() == document.machine.keys.size());

    auto again = fanhelper::parseMachineText(fanhelper::documentText(document), "<fuzz>");
    require(static_cast<bool>(again));
    requireSameKeys(document.machine, again.value().machine);

    for (size_t k = 0; k < document.machine.keys.size(); ++k) {
        fanhelper::SimulatedKey& key = document.machine.keys[k];
        // Any bytes of the key's size may be written, and a delayed write
        // stays pending with the bytes in their original order.
        fanhelper::PendingWrite pending{key.value, 1000.0 + static_cast<double>(k) / 8};
        std::reverse(key.value.begin(), key.value.end());
        if (!key.value.empty()) {
            key.value[0] ^= static_cast<uint8_t>(size);
        }
        key.pending = pending;
        // A key that can be taken back may wait for it, by reads or time.
        if (key.reclaimAfterReads || key.reclaimAfterSeconds) {
            key.reclaim = fanhelper::PendingReclaim{static_cast<uint32_t>(k + 1),
                                                    2000.0 + static_cast<double>(k) / 8};
        }
        fanhelper::updateKeyRecord(document, k);
    }
    auto saved = fanhelper::parseMachineText(fanhelper::documentText(document), "<fuzz>");
    require(static_cast<bool>(saved));
    requireSameKeys(document.machine, saved.value().machine);
    return 0;
}
