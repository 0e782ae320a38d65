/*
 * Builds a FileIdentity from a stat result whose times are the timespecs st_mtim and st_ctim.
 */
#include "sim/file_identity.h"

namespace fanhelper {

FileIdentity fileIdentity(const struct stat& status) {
    // Values are matched by position, so keep FileIdentity's member order.
    return FileIdentity{
        static_cast<uint64_t>(status.st_dev),         static_cast<uint64_t>(status.st_ino),
        static_cast<int64_t>(status.st_size),         static_cast<int64_t>(status.st_mtim.tv_sec),
        static_cast<int64_t>(status.st_mtim.tv_nsec), static_cast<int64_t>(status.st_ctim.tv_sec),
        static_cast<int64_t>(status.st_ctim.tv_nsec)};
}

}  // namespace fanhelper
