#include "install/launchctl.h"

#include <sys/stat.h>

#include "install/install_messages.h"
#include "platform/child_process.h"
#include "platform/text.h"

namespace fanhelper {

LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments) {
    return runLaunchctlProgram(std::string(kLaunchctlPath), arguments);
}

bool launchdAvailable() {
    return isRunnableProgram(std::string(kLaunchctlPath));
}

bool isRunnableProgram(const std::string& program) {
    struct stat info {};
    return stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

LaunchctlResult runLaunchctlProgram(const std::string& program,
                                    const std::vector<std::string>& arguments) {
    ChildOutcome outcome = runChild(program, arguments);
    if (!outcome.started) {
        std::string description = outcome.startError.empty()
                                      ? std::string(install_messages::kLaunchctlNotStarted)
                                      : outcome.startError;
        return {-1, description};
    }
    // Callers trim and show this text; bytes that are not UTF-8 would make the
    // result line itself invalid, so they are dropped as a whole.
    std::string output = isValidUtf8(outcome.output) ? std::move(outcome.output) : std::string();
    return {static_cast<int32_t>(outcome.status), std::move(output)};
}

}  // namespace fanhelper
