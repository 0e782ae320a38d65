#pragma once

#include <string>

#include "platform/file_descriptor.h"

namespace fanhelper::testing {

/// A UNIX stream socket bound to `path` and listening with `backlog`,
/// close-on-exec so that the programs a test starts meanwhile do not hold it.
/// A socket that cannot be made fails the test and is returned invalid.
FileDescriptor listenAt(const std::string& path, int backlog);

}  // namespace fanhelper::testing
