#include "cli/fan_helper_cli.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_messages.h"
#include "cli/command_arguments.h"
#include "cli/selftest.h"
#include "daemon/daemon_server.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/reports.h"
#include "install/daemon_plist.h"
#include "install/installer.h"
#include "platform/print_error.h"
#include "sim/smc_provider.h"

namespace fanhelper::FanHelperCLI {

namespace {

namespace msg = cli_messages;

constexpr int kExitNoFan = 2;
constexpr int kExitFailed = 3;
constexpr int kExitNotRoot = 4;
constexpr int kExitUsage = 64;

// Every path of the command line ends here, so buffered result lines are
// flushed by exit() after any unbuffered error line already went out.
[[noreturn]] void finish(int status) {
    std::exit(status);
}

[[noreturn]] void failWith(std::string_view message, int status) {
    printError(message);
    finish(status);
}

[[noreturn]] void usage() {
    printLine(msg::kUsage);
    finish(kExitUsage);
}

[[noreturn]] void printReport(const std::string& report) {
    std::string_view rest = report;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        printLine(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    finish(EXIT_SUCCESS);
}

[[noreturn]] void finishFanCommand(const Result<std::string, FanFailure>& outcome) {
    if (!outcome.ok()) {
        failWith(std::string(msg::kErrorPrefix) + outcome.error().message, kExitFailed);
    }
    printLine(outcome.value());
    finish(EXIT_SUCCESS);
}

void requireRoot() {
    if (geteuid() != 0) {
        failWith(msg::kRootRequired, kExitNotRoot);
    }
}

void requireFans(const std::vector<Fan>& fans) {
    if (fans.empty()) {
        failWith(msg::kNoFan, kExitNoFan);
    }
}

[[noreturn]] void runSet(SMC& smc, const std::vector<Fan>& fans,
                         const std::vector<std::string>& arguments) {
    // The order of these checks is what users see: root, then the argument,
    // then the fans.
    requireRoot();
    if (arguments.size() < 2) {
        failWith(msg::kInvalidPercent, kExitUsage);
    }
    std::optional<double> percent = parsePercentArgument(arguments[1]);
    if (!percent) {
        failWith(msg::kInvalidPercent, kExitUsage);
    }
    requireFans(fans);
    finishFanCommand(performSet(smc, fans, clampPercent(*percent)));
}

[[noreturn]] void runAuto(SMC& smc, const std::vector<Fan>& fans) {
    requireRoot();
    requireFans(fans);
    finishFanCommand(performAuto(smc, fans));
}

}  // namespace

void main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (arguments.empty()) {
        usage();
    }
    const std::string& command = arguments.front();
    if (command == "--daemon") {
        runDaemon(arguments);
    }
    if (command == "--install-daemon") {
        finish(installDaemon(arguments, argc > 0 ? argv[0] : ""));
    }
    if (command == "--print-daemon-plist") {
        printLine(daemonPlist(allowedUIDFromArguments(arguments)));
        finish(EXIT_SUCCESS);
    }
    if (command == "--uninstall-daemon") {
        finish(uninstallDaemon());
    }

    // Every other word, unknown ones included, opens the SMC and discovers the
    // fans first; the connection then lives until the process exits.
    std::shared_ptr<SMC> smc = openSMC();
    if (!smc) {
        failWith(msg::kSmcUnavailable, kExitFailed);
    }
    const std::vector<Fan> fans = discoverFans(*smc);

    if (command == "status") {
        printReport(statusReport(*smc, fans));
    }
    if (command == "set") {
        runSet(*smc, fans, arguments);
    }
    if (command == "auto") {
        runAuto(*smc, fans);
    }
    if (command == "diag") {
        printReport(diagReport(*smc, fans));
    }
    if (command == "selftest") {
        runSelfTestCommand();
    }
    usage();
}

}  // namespace fanhelper::FanHelperCLI
