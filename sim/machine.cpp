#include "sim/machine.h"

#include <algorithm>

#include "smc/parameter_block.h"

namespace fanhelper {

namespace {

// The followed chain is checked for cycles when the file is read; the bound
// only guards against a machine built in code without that check.
constexpr int kMaxFollowDepth = 16;

// What a real SMC's #KEY answers: a read-only key, whose writes are refused
// with the SMC's "key not writable" result.
constexpr uint8_t kReadOnlyAttributes = 0x80;
constexpr uint8_t kNotWritableResult = 0x86;

// How far a time computed as `at + delay` may come out beyond it when read
// back at `at` itself (the sum is rounded).
constexpr double kRounding = 1e-6;

// A pending write can never lie further ahead than the key's delay. One that
// does was stored against a monotonic clock that has since restarted (a
// reboot), so it is treated as due rather than hanging for ever.
bool isDue(const SimulatedKey& key, const PendingWrite& pending, double at) {
    return pending.visibleAt <= at || pending.visibleAt - at > key.delay + kRounding;
}

// A reclaim time further ahead than the key's reclaim-after-seconds was
// stored before the monotonic clock restarted, as with pending writes.
bool reclaimIsDue(const SimulatedKey& key, double at) {
    if (!key.reclaim || !key.reclaim->at) {
        return false;
    }
    const double when = *key.reclaim->at;
    return when <= at || when - at > key.reclaimAfterSeconds.value_or(0) + kRounding;
}

// The key's own mode, as the thermal manager stores it when it takes a fan.
std::optional<Bytes> systemModeBytes(const SimulatedKey& key) {
    if (!key.systemMode) {
        return std::nullopt;
    }
    std::optional<Bytes> encoded = encodeNumber(key.typeName, *key.systemMode);
    if (encoded) {
        encoded->resize(key.size, 0);
    }
    return encoded;
}

// The thermal manager takes the fan back: the key holds its own mode again.
void takeBack(SimulatedKey& key) {
    if (std::optional<Bytes> held = systemModeBytes(key)) {
        key.value = *held;
    }
    key.reclaim.reset();
}

bool isReclaiming(const SimulatedKey& key) {
    return key.reclaimAfterReads.has_value() || key.reclaimAfterSeconds.has_value();
}

Bytes convertedTo(const SimulatedKey& key, const std::string& fromType, const Bytes& fromBytes) {
    std::optional<double> number = decodeNumber(fromType, fromBytes);
    if (!number) {
        return key.value;
    }
    std::optional<Bytes> encoded = encodeNumber(key.typeName, *number);
    if (!encoded) {
        return key.value;
    }
    encoded->resize(key.size, 0);
    return *encoded;
}

// A reading anchored further back than this was stored before the monotonic
// clock restarted (a reboot), or long enough ago that any fan has arrived.
constexpr double kLongestFollow = 24 * 3600;

}  // namespace

void Machine::buildKeyTable() {
    keyTable.clear();
    keyCountKey.reset();
    for (const SimulatedKey& key : keys) {
        keyTable.push_back(fourCharCode(key.name));
    }
    if (find(kSMCKeyCountKey) == nullptr) {
        // A real SMC lists #KEY in its own table and counts it. The file may
        // list #KEY itself, say to give a count that does not match.
        keyTable.push_back(fourCharCode(kSMCKeyCountKey));
        SimulatedKey count;
        count.name = kSMCKeyCountKey;
        count.typeName = "ui32";
        count.typeCode = fourCharCode(count.typeName);
        count.size = 4;
        count.attributes = kReadOnlyAttributes;
        count.value = *encodeNumber(count.typeName, static_cast<double>(keyTable.size()));
        count.writeResult = kNotWritableResult;
        count.numericValue = true;
        keyCountKey = std::move(count);
    }
    if (!keyTableAsListed) {
        std::sort(keyTable.begin(), keyTable.end());
    }
}

SimulatedKey* Machine::find(const std::string& name) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.name == name; });
    if (it != keys.end()) {
        return &*it;
    }
    if (keyCountKey && name == kSMCKeyCountKey) {
        return &*keyCountKey;
    }
    return nullptr;
}

const SimulatedKey* Machine::find(const std::string& name) const {
    return const_cast<Machine*>(this)->find(name);
}

Bytes Machine::visibleBytes(const SimulatedKey& key, double at) const {
    if (key.followRate && key.follows && key.since) {
        const SimulatedKey* followed = find(*key.follows);
        std::optional<double> goal =
            followed ? visibleNumber(*followed, at) : std::optional<double>();
        std::optional<double> start = decodeNumber(key.typeName, key.value);
        if (!goal || !start) {
            return key.value;
        }
        const double elapsed = at - *key.since;
        double reading = *goal;
        if (elapsed >= 0 && elapsed < kLongestFollow) {
            const double reach = *key.followRate * elapsed;
            reading = std::clamp(*goal, *start - reach, *start + reach);
        }
        std::optional<Bytes> encoded = encodeNumber(key.typeName, reading);
        if (!encoded) {
            return key.value;
        }
        encoded->resize(key.size, 0);
        return *encoded;
    }
    if (key.followRate) {
        // Not anchored yet: still at its stored reading.
        return key.value;
    }
    const SimulatedKey* current = &key;
    for (int depth = 0; current->follows && depth < kMaxFollowDepth; ++depth) {
        const SimulatedKey* next = find(*current->follows);
        if (next == nullptr) {
            break;
        }
        current = next;
    }
    Bytes source = current->pending && isDue(*current, *current->pending, at)
                       ? current->pending->bytes
                       : current->value;
    if (reclaimIsDue(*current, at)) {
        source = systemModeBytes(*current).value_or(source);
    }
    if (current == &key) {
        return source;
    }
    return convertedTo(key, current->typeName, source);
}

Bytes Machine::readBytes(SimulatedKey& key, double at, bool& changed) {
    changed = false;
    if (reclaimIsDue(key, at)) {
        takeBack(key);
        changed = true;
    }
    Bytes bytes = visibleBytes(key, at);
    if (key.reclaim && key.reclaim->readsLeft) {
        // The last read that still sees the written mode; the next one finds
        // the fan taken back.
        if (--*key.reclaim->readsLeft == 0) {
            takeBack(key);
        }
        changed = true;
    }
    return bytes;
}

std::optional<double> Machine::visibleNumber(const SimulatedKey& key, double at) const {
    return decodeNumber(key.typeName, visibleBytes(key, at));
}

bool Machine::applyWrite(SimulatedKey& key, const Bytes& bytes, double at) {
    // A thermal manager that holds a fan takes it back into its own mode as
    // soon as 0 hands it over, unlocked or not.
    Bytes stored = bytes;
    bool handedToSystem = false;
    if (key.systemMode && decodeNumber(key.typeName, bytes) == 0.0) {
        if (std::optional<Bytes> encoded = encodeNumber(key.typeName, *key.systemMode)) {
            encoded->resize(key.size, 0);
            stored = *encoded;
            handedToSystem = true;
        }
    }
    if (key.lockedBy && !handedToSystem) {
        const SimulatedKey* lock = find(*key.lockedBy);
        std::optional<double> held = lock ? visibleNumber(*lock, at) : std::nullopt;
        if (!held || !(*held > 0.5)) {
            return false;
        }
    }
    if (key.clamp) {
        if (std::optional<double> number = decodeNumber(key.typeName, stored)) {
            double clamped = std::clamp(*number, key.clamp->first, key.clamp->second);
            if (std::optional<Bytes> encoded = encodeNumber(key.typeName, clamped)) {
                encoded->resize(key.size, 0);
                stored = *encoded;
            }
        }
    }
    // A later write replaces a pending one, but one that is already visible
    // has become the key's value and stays so until the new one is due.
    if (key.pending && isDue(key, *key.pending, at)) {
        key.value = key.pending->bytes;
        key.pending.reset();
    }
    // The thermal manager lets a written mode stand for a moment, then takes
    // the fan back, unless the unlock is held. A hand-over needs no reclaim.
    std::optional<PendingReclaim> reclaim;
    if (isReclaiming(key) && !handedToSystem) {
        const SimulatedKey* unless = key.reclaimUnless ? find(*key.reclaimUnless) : nullptr;
        std::optional<double> held = unless ? visibleNumber(*unless, at) : std::nullopt;
        if (!held || !(*held > 0.5)) {
            reclaim = PendingReclaim{key.reclaimAfterReads, std::nullopt};
            if (key.reclaimAfterSeconds) {
                reclaim->at = at + *key.reclaimAfterSeconds;
            }
        }
    }
    const bool reclaimChanged = key.reclaim != reclaim;
    key.reclaim = reclaim;
    if (key.delay > 0) {
        key.pending = PendingWrite{stored, at + key.delay};
        return true;
    }
    bool changed = key.value != stored || key.pending.has_value() || reclaimChanged;
    key.value = stored;
    key.pending.reset();
    return changed;
}

std::vector<size_t> Machine::anchorFollowers(const std::string& name, double at) {
    std::vector<size_t> anchored;
    for (size_t i = 0; i < keys.size(); ++i) {
        SimulatedKey& key = keys[i];
        if (key.followRate && key.follows == name) {
            key.value = visibleBytes(key, at);
            key.since = at;
            anchored.push_back(i);
        }
    }
    return anchored;
}

std::vector<size_t> Machine::settle(double at) {
    std::vector<size_t> settled;
    for (size_t i = 0; i < keys.size(); ++i) {
        SimulatedKey& key = keys[i];
        bool changed = false;
        if (key.pending && isDue(key, *key.pending, at)) {
            key.value = key.pending->bytes;
            key.pending.reset();
            changed = true;
        }
        if (reclaimIsDue(key, at)) {
            takeBack(key);
            changed = true;
        }
        if (changed) {
            settled.push_back(i);
        }
    }
    return settled;
}

}  // namespace fanhelper
