#pragma once

#include <optional>
#include <string>

namespace fanhelper::testing {

/// The whole contents of the file at `path`, byte for byte, or nothing when
/// it cannot be opened.
std::optional<std::string> readFileText(const std::string& path);

}  // namespace fanhelper::testing
