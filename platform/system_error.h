#pragma once

#include <string>

namespace fanhelper {

/// A failed system call: which call, on which path, and the errno it left.
struct SystemError {
    std::string call;  // "open", "rename", or a phrase such as "create temporary file in"
    std::string path;
    int error = 0;

    /// "<call> <path>: <strerror(error)>", e.g. "open /x/y: Permission denied".
    std::string text() const;

    bool operator==(const SystemError&) const = default;
};

/// The failure of `call` on `path` with the current errno, read before
/// anything else can change it.
SystemError lastSystemError(const char* call, const std::string& path);

}  // namespace fanhelper
