#include "tests/support/example_machines.h"

#include <filesystem>

#include "tests/support/process_runner.h"

namespace fanhelper::testing {

std::set<std::string> exampleMachineFiles() {
    std::set<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(sourceDir() + "/examples/machines")) {
        files.insert(entry.path().filename().string());
    }
    return files;
}

}  // namespace fanhelper::testing
