/*
 * Keeps errno as a number; text() looks up its wording later.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace fanhelper {

std::string SystemError::text() const {
    return call + " " + path + ": " + std::strerror(error);
}

SystemError lastSystemError(const char* call, const std::string& path) {
    // Building the strings may allocate and overwrite errno.
    const int error = errno;
    return SystemError{call, path, error};
}

}  // namespace fanhelper
