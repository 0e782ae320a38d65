/*
 * Hands over the arguments; if the call returns, the exit status is 0.
 */
#include "cli/fan_helper_cli.h"

int main(int argc, char** argv) {
    fanhelper::FanHelperCLI::main(argc, argv);
}
