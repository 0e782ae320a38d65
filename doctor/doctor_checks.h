#pragma once

#include <string>
#include <vector>

#include "doctor/doctor_facts.h"
#include "platform/exit_status.h"

namespace fanhelper {

enum class Verdict { ok, warn, fail };

/// One line of doctor: the check's verdict and name, what it found, and for
/// a warn or a fail the one command or setting that fixes it.
struct CheckResult {
    Verdict verdict = Verdict::ok;
    std::string name;
    std::string found;
    std::string fix;

    bool operator==(const CheckResult&) const = default;
};

/// The six checks, in order: executable, helper, plist, launchd, socket, smc.
std::vector<CheckResult> judgeDoctorFacts(const DoctorFacts& facts);

/// One line per check, "<verdict> <name> <found>[; fix: <fix>]", then
/// "doctor: <n> ok, <n> warn, <n> fail".
std::vector<std::string> doctorLines(const std::vector<CheckResult>& results);

/// The same as one JSON object on one line:
/// {"checks":[{"name":…,"verdict":…,"found":…,"fix":…|null},…],"ok":n,"warn":n,"fail":n}
std::string doctorJson(const std::vector<CheckResult>& results);

/// 0 when nothing failed, 3 when something did.
ExitStatus doctorExitStatus(const std::vector<CheckResult>& results);

}  // namespace fanhelper
