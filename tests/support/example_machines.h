#pragma once

#include <set>
#include <string>

namespace fanhelper::testing {

/// The names of the files in the repository's examples/machines folder, so a
/// table of examples can show that it leaves none out.
std::set<std::string> exampleMachineFiles();

/// The text of examples/machines/<name>.machine, or "" when it cannot be read.
std::string exampleMachine(const std::string& name);

/// Replaces the fields after `key`'s name in the machine file at `machine`,
/// as the system (another process) changing the key would: the file is
/// replaced whole, as the simulator replaces it. False when the file has no
/// such key.
bool replaceKeyFields(const std::string& machine, const std::string& key,
                      const std::string& fields);

/// The fields after `key`'s name in the machine file at `machine`, or "".
std::string keyFields(const std::string& machine, const std::string& key);

/// Gives `key` the value `value` in the machine file at `machine`, as the
/// system changing it would: any write of the daemon's still pending on it
/// is gone. A test fails when the file has no such key.
void setKey(const std::string& machine, const std::string& key, const std::string& value);

/// What `status` prints for the machine file at `machine`, as the command
/// line runs it there.
std::string machineStatus(const std::string& machine);

}  // namespace fanhelper::testing
