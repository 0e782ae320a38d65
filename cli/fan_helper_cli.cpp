#include "cli/fan_helper_cli.h"

#include <cstdio>
#include <cstdlib>

namespace fanhelper::FanHelperCLI {

// Placeholder until the command dispatch lands.
void main(int, char**) {
    std::puts(
        "Usage: tarnwick-fanhelper status | set <0..100> | auto | diag | selftest | "
        "--install-daemon --allowed-uid UID | --uninstall-daemon");
    std::exit(64);
}

}  // namespace fanhelper::FanHelperCLI
