/*
 * Supplies the wording that the command line prints, as compile-time views plus three small
 * functions for texts that carry a fan number. Error lines are built from the words in
 * shared_words, so their tokens are changed there and not here. The help is kept in pieces that
 * the printing code puts together in a fixed order. Apart from kHelp and kHelpSimulator, no text
 * ends in a newline, so whoever prints one adds it.
 */
#pragma once

#include <string>
#include <string_view>

#include "platform/shared_words.h"

/// Every text the command-line role shows to its user, in one place.
namespace fanhelper::cli_messages {

// One line that names only part of what kHelp documents; sensors, held, watch and the profile
// commands, for example, appear only there. A change to the syntax of a command named in both has
// to be made twice.
inline constexpr std::string_view kUsage =
    "Usage: tarnwick-fanhelper status | set <0..100> | auto | diag | selftest | "
    "--install-daemon --allowed-uid UID | --uninstall-daemon";

// An alias and not a second literal, so a new prefix in shared_words reaches this name and the six
// joined messages below together. kOutputFailed and the self-test errors spell out ERROR
// themselves and would not follow.
inline constexpr std::string_view kErrorPrefix = shared_words::kErrorPrefix;
// joined takes both words as template arguments, so the line is put together at compile time and
// needs no allocation when an error is reported. The order of the arguments is the order of the
// text: prefix first, then the reason.
inline constexpr std::string_view kSmcUnavailable =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kSmcUnavailable>;
// kHelpExitStatus documents status 4 for this case.
inline constexpr std::string_view kRootRequired =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kRootRequired>;
// The accepted range is stated as 0..100 in both kUsage and kHelp; all three have to agree.
inline constexpr std::string_view kInvalidPercent =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidPercent>;
// Differs from kInvalidFan in its token only: kHelpExitStatus gives one status, 2, to both "no
// fan" and "no such fan", so a script must read the text to tell them apart.
inline constexpr std::string_view kNoFan =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kNoFan>;
inline constexpr std::string_view kInvalidFan =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidFan>;
// kHelp promises that R is clamped into each fan's own range, whereas a percentage has the fixed
// range 0..100.
inline constexpr std::string_view kInvalidRpm =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidRpm>;

/// On standard error alone when the result could not be written to standard
/// output (exit status 74).
inline constexpr std::string_view kOutputFailed = "ERROR output_write_failed";

/// What `--version` prints before the version.
inline constexpr std::string_view kVersionPrefix = "tarnwick-fanhelper ";

// Adjacent literals join into one string, so each output line needs its own \n. Command
// descriptions start after 28 characters and option descriptions after 13; a syntax too long for
// its column puts the description on the next line, indented by as much. The final newline
// matters, because kHelpSimulator or kHelpExitStatus is printed straight after it.
inline constexpr std::string_view kHelp =
    "Usage: tarnwick-fanhelper <command> [options]\n"
    "\n"
    "Commands:\n"
    "  status [--json]           each fan's speed, limits, mode and target\n"
    "  sensors [--json]          the temperature sensors, sorted by key\n"
    "  set <0..100> [--fan N]    drive the fans, or fan N, to a share of their range (root)\n"
    "  set --rpm R [--fan N]     drive the fans, or fan N, to R rpm (root)\n"
    "  auto [--fan N]            hand the fans, or fan N, back to the system (root)\n"
    "  diag                      every fan key with its type, bytes and value\n"
    "  selftest                  check the SMC value codecs\n"
    "  held [--socket PATH]      the fans the daemon holds and their settings\n"
    "  watch [SECONDS] [--socket PATH]\n"
    "                            the fans every SECONDS (1 to 60, default 2), from the\n"
    "                            daemon, until Ctrl-C\n"
    "  guard [--socket PATH]     the daemon's thermal guard: engaged or not, and why\n"
    "  profile save|set|use|list|show|delete|boot|power [WORDS...] [--socket PATH]\n"
    "                            the daemon's saved profiles: its PROFILE request\n"
    "  curve <FAN|all> <SENSORS> <POINTS> [OPTIONS...] [--socket PATH]\n"
    "                            the fan follows a temperature curve, kept by the\n"
    "                            daemon in the profile \"cli\": it stays after this\n"
    "                            command exits, until auto or another command for it\n"
    "  doctor [--json]           check the installed daemon and say what fixes it\n"
    "  history [--last SPAN] [--csv | --json | --svg FILE] [--socket PATH]\n"
    "                            what the daemon recorded over the last SPAN (30s, 10m,\n"
    "                            1h, 24h; default 1h): a plot on a terminal, CSV when\n"
    "                            piped, JSON, or an SVG file\n"
    "  events [--last SPAN] [--socket PATH]\n"
    "                            what the daemon did and why over the last SPAN\n"
    "                            (default 24h), a line each\n"
    "  --install-daemon --allowed-uid UID [--app-bundle-id ID]...\n"
    "                            install the launch daemon for user UID (root)\n"
    "  --uninstall-daemon [--purge]\n"
    "                            remove the launch daemon (root); the saved profiles\n"
    "                            stay for a reinstall unless --purge is given\n"
    "  --print-daemon-plist [--allowed-uid UID] [--app-bundle-id ID]...\n"
    "                            print the launch daemon's property list\n"
    "  --daemon [--socket PATH] [--allowed-uid UID]\n"
    "                            run as the launch daemon on PATH for user UID\n"
    "  --help, -h                show this help\n"
    "  --version                 show the version\n"
    "\n"
    "Options:\n"
    "  --fan N    only fan N, its index as status shows it\n"
    "  --rpm R    a speed in rpm, clamped into each fan's own range\n"
    "  --json     one JSON object on one line\n"
    "  --app-bundle-id ID\n"
    "             the companion app's bundle identifier (letters, digits, - and .),\n"
    "             which System Settings > General > Login Items shows the daemon\n"
    "             under; may be given more than once\n"
    "  --allowed-team-id TEAMID\n"
    "             (install, plist, daemon) serve only clients signed by this team\n"
    "             (ten upper-case letters or digits); up to four\n";

/// The end of the help, after kHelp (and kHelpSimulator).
inline constexpr std::string_view kHelpExitStatus =
    "Exit status: 0 done, 2 no fan or no such fan, 3 failed, 4 root required,\n"
    "5 self-test failed, 64 usage error, 69 no daemon answered (held, watch, guard,\n"
    "history, events, profile, curve), 74 result not written.";

/// The part of the help a build that honours TARNWICK_SMC_SIM adds between
/// kHelp and kHelpExitStatus.
inline constexpr std::string_view kHelpSimulator =
    "Environment:\n"
    "  TARNWICK_SMC_SIM=FILE\n"
    "             use the simulated machine in FILE in place of the SMC (a missing\n"
    "             FILE is created as the default machine); see docs/simulator.md\n";

/// On standard error after ERROR smc_unavailable, on a build whose only SMC
/// is the simulator's when TARNWICK_SMC_SIM names no machine.
inline constexpr std::string_view kSimulatorHint =
    "tarnwick-fanhelper: this system has no SMC; set TARNWICK_SMC_SIM to a machine file "
    "to use a simulated one (see docs/simulator.md)";

// What `set` shows on a terminal while it works.
inline std::string progressUnlocking(int fan) {
    // The number is printed as passed, with nothing added: 0 gives "fan 0: ...". The result is a
    // new string owned by the caller, so a string_view taken from the temporary would dangle,
    // unlike the constants here.
    return "fan " + std::to_string(fan) + ": unlocking fan control (Ftst)...";
}
inline std::string progressEngaged(int fan) {
    return "fan " + std::to_string(fan) + ": manual mode engaged";
}
inline std::string progressVerified(int fan, const std::string& rpm) {
    // rpm arrives already formatted and is inserted unchanged, so rounding is the caller's choice:
    // 1 and "4800" give "fan 1: target 4800 rpm verified".
    return "fan " + std::to_string(fan) + ": target " + rpm + " rpm verified";
}
/// On standard error when a signal stopped a set, before it ends by that
/// signal.
inline constexpr std::string_view kSetInterrupted =
    "tarnwick-fanhelper: set interrupted, fans returned to automatic";

// Ends in = so that a count follows directly, then kSelfTestSummaryFailed with its leading space
// and the second count: 8 and 0 make "OK codec_selftest passed=8 failed=0". The OK is fixed text
// and does not depend on the counts.
inline constexpr std::string_view kSelfTestSummaryPassed = "OK codec_selftest passed=";
inline constexpr std::string_view kSelfTestSummaryFailed = " failed=";
// SMC type codes are four characters long, so ui8 is padded with a space; "space" in the token
// stands for that character.
inline constexpr std::string_view kSelfTestUi8Decode =
    "ERROR codec_selftest_failed_ui8_space_decode";
inline constexpr std::string_view kSelfTestUi8Mode = "ERROR codec_selftest_failed_ui8_space_mode";
inline constexpr std::string_view kSelfTestUi8Encode =
    "ERROR codec_selftest_failed_ui8_space_encode";
// The tested value is part of the token, here and in the encode message, so both names must change
// if the self-test uses another number.
inline constexpr std::string_view kSelfTestFltDecode =
    "ERROR codec_selftest_failed_flt_decode_4800";
inline constexpr std::string_view kSelfTestFltEncode =
    "ERROR codec_selftest_failed_flt_encode_4800";
// fpe2 is an unsigned fixed-point type with two fraction bits, so an encoded number is four times
// the value: 4800 becomes 19200, or 0x4B00.
inline constexpr std::string_view kSelfTestFpe2Encode = "ERROR codec_selftest_failed_fpe2_encode";
inline constexpr std::string_view kSelfTestFpe2Decode = "ERROR codec_selftest_failed_fpe2_decode";
// A four-character code packs one character into each byte of a 32-bit number; with the first
// character highest, F0Md is 0x46304D64.
inline constexpr std::string_view kSelfTestFourcc = "ERROR codec_selftest_failed_fourcc_F0Md";

}  // namespace fanhelper::cli_messages
