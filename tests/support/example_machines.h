#pragma once

#include <set>
#include <string>

namespace fanhelper::testing {

/// The names of the files in the repository's examples/machines folder, so a
/// table of examples can show that it leaves none out.
std::set<std::string> exampleMachineFiles();

}  // namespace fanhelper::testing
