#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "smc/codecs.h"

namespace fanhelper {

/// A written value that is not visible yet (a key with delay=).
struct PendingWrite {
    Bytes bytes;
    double visibleAt = 0;  // on the clock seam's monotonic scale

    bool operator==(const PendingWrite&) const = default;
};

/// A written value that the thermal manager will take back into its own mode
/// (a key with reclaim-after-reads= or reclaim-after-seconds=): after the
/// reads that still see it, or at a time, whichever comes first.
struct PendingReclaim {
    std::optional<uint32_t> readsLeft;  // at least 1 while set
    std::optional<double> at;           // on the clock seam's monotonic scale

    bool operator==(const PendingReclaim&) const = default;
};

/// One key of a simulated machine, as its record in the machine file says.
struct SimulatedKey {
    std::string name;  // four characters
    uint32_t typeCode = 0;
    std::string typeName;  // stringFromCode(typeCode)
    uint32_t size = 0;
    uint8_t attributes = 0;
    Bytes value;  // always `size` bytes

    uint8_t infoResult = 0;
    uint8_t readResult = 0;
    uint8_t writeResult = 0;
    std::optional<int32_t> callError;  // every command
    std::optional<int32_t> infoCallError;
    std::optional<int32_t> readCallError;
    std::optional<int32_t> writeCallError;
    /// refused=: the system withholds the key from every caller, root
    /// included, for these commands (kIOReturnNotPrivileged).
    bool infoRefused = false;
    bool readRefused = false;
    bool writeRefused = false;
    std::optional<std::string> lockedBy;
    double delay = 0;
    std::optional<std::pair<double, double>> clamp;
    std::optional<std::string> follows;
    /// follow-rate=: with follows=, the value moves toward the followed
    /// key's at this many units (rpm) per second instead of matching it at
    /// once, as a fan's measured speed follows its target. The stored value
    /// is the reading at `since`; without `since` it holds still until the
    /// followed key is next written.
    std::optional<double> followRate;
    std::optional<double> since;  // on the clock seam's monotonic scale
    /// The mode a thermal manager holds this key at: a written 0 is stored as
    /// this value, whatever locked-by says.
    std::optional<double> systemMode;
    std::optional<PendingWrite> pending;
    /// A thermal manager that accepts a written mode and then takes the fan
    /// back into systemMode: after this many reads of the key, or this long
    /// after the write, whichever comes first; not while `reclaimUnless`
    /// reads above 0.5 at the write (the unlock).
    std::optional<uint32_t> reclaimAfterReads;
    std::optional<double> reclaimAfterSeconds;
    std::optional<std::string> reclaimUnless;
    std::optional<PendingReclaim> reclaim;

    /// True when value= (rather than bytes=) is the natural way to write the
    /// value back into the file.
    bool numericValue = false;
};

/// A whole simulated machine: the `machine` record and the keys.
struct Machine {
    std::optional<std::string> model;
    bool privilegedWrites = false;
    /// key-table=as-listed: the key table keeps the file's order instead of
    /// being sorted, as a faulty SMC's might.
    bool keyTableAsListed = false;
    std::vector<SimulatedKey> keys;
    /// The SMC's key table as key-from-index requests walk it: every key's
    /// code in ascending order, as a real SMC keeps it whatever the order of
    /// the file, with #KEY among them. Set by buildKeyTable().
    std::vector<uint32_t> keyTable;
    /// #KEY as the simulator answers it when the file does not list it: a
    /// ui32 holding the size of the key table. Set by buildKeyTable().
    std::optional<SimulatedKey> keyCountKey;

    /// Sorts the key table once every key is listed; the keys of a running
    /// machine never change.
    void buildKeyTable();

    /// A listed key, or the simulator's own #KEY; nullptr for any other name.
    SimulatedKey* find(const std::string& name);
    const SimulatedKey* find(const std::string& name) const;

    /// The bytes a read of `key` answers at time `at`: a pending write once
    /// due, the followed key's value converted to this key's type, or the
    /// stored value.
    Bytes visibleBytes(const SimulatedKey& key, double at) const;

    /// What a read request of `key` at time `at` answers. Unlike
    /// visibleBytes it counts as one of the reads a pending reclaim waits
    /// for; true in `changed` when the key's stored state changed.
    Bytes readBytes(SimulatedKey& key, double at, bool& changed);

    /// The key's visible value as a number, if its type is numeric.
    std::optional<double> visibleNumber(const SimulatedKey& key, double at) const;

    /// Applies a write of `bytes` (already checked to be `size` bytes) at time
    /// `at` with locked-by, clamp and delay; true when the stored state changed.
    bool applyWrite(SimulatedKey& key, const Bytes& bytes, double at);

    /// Before a write of the key named `name` at time `at`: every key that
    /// follows it at a rate stores its reading at `at` (with `since` = at),
    /// so that its movement toward the new value starts from there. The
    /// indices of those keys.
    std::vector<size_t> anchorFollowers(const std::string& name, double at);

    /// Makes every pending write that is due at `at` the key's stored value,
    /// and takes back every written mode whose reclaim is due; the indices of
    /// the keys that changed.
    std::vector<size_t> settle(double at);
};

}  // namespace fanhelper
