#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace fanhelper {

/// What tells one version of a file from another without reading it: the
/// inode, the size and the modification and change times to the nanosecond.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

/// The identity of the file `status` describes (the time fields are named
/// differently on Darwin).
FileIdentity fileIdentity(const struct stat& status);

}  // namespace fanhelper
