/*
 * Turns facts gathered beforehand about the fan daemon's installation into verdicts, each with
 * what was found and, unless it is ok, a fix, and renders them as text lines, JSON or an exit
 * status. judgeDoctorFacts() reads the job's arguments out of the plist once and shares that
 * reading among the checks that need it. The helper, plist, launchd and socket checks return at
 * their first finding, so the order of their tests decides which trouble is named. The SMC check
 * instead gathers its warnings and reports them together.
 */
#include "doctor/doctor_checks.h"

#include <nlohmann/json.hpp>

#include "doctor/doctor_messages.h"
#include "install/installed_daemon.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/team_ids.h"

namespace fanhelper {
namespace {

namespace msg = doctor_messages;

// Used only in the text of the ownership fix: checkHelper() accepts any mode without write bits
// for group and others, while the plist and socket modes below must match exactly.
constexpr mode_t kHelperMode = 0755;
constexpr mode_t kPlistMode = 0644;
constexpr mode_t kSocketMode = 0600;

// An ok result carries an empty fix, and the renderers rely on the verdict, not on that string, to
// decide whether a fix is shown.
CheckResult ok(std::string_view name, std::string found) {
    return {Verdict::ok, std::string(name), std::move(found), ""};
}
CheckResult warn(std::string_view name, std::string found, std::string fix) {
    return {Verdict::warn, std::string(name), std::move(found), std::move(fix)};
}
CheckResult fail(std::string_view name, std::string found, std::string fix) {
    return {Verdict::fail, std::string(name), std::move(found), std::move(fix)};
}

/// What the job's arguments say.
struct JobOptions {
    // Stays empty when the plist has no readable content or gives no uid that parses. checkPlist()
    // fails then, and checkSocket() leaves the socket's owner unjudged.
    std::optional<uid_t> allowedUid;
    std::vector<std::string> teamIds;
    bool namesHelper = false;
};

JobOptions jobOptions(const DoctorFacts& facts) {
    JobOptions options;
    if (!facts.plistContent) {
        return options;
    }
    const std::vector<std::string>& arguments = facts.plistContent->programArguments;
    // The size is tested first because the two lookups after it would read past the end of a
    // shorter list.
    options.namesHelper = arguments.size() >= 2 &&
                          arguments[0] == InstalledDaemon::installedHelperPath &&
                          arguments[1] == "--daemon";
    // Each argument is paired with the one after it, so an option in last place has no value and
    // is passed over. Written as i + 1 < size() because size() - 1 would wrap round for an empty
    // list.
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        // The first uid that parses wins. A value that does not parse leaves allowedUid empty, so
        // a later --allowed-uid can still set it.
        if (arguments[i] == "--allowed-uid" && !options.allowedUid) {
            if (auto uid = parseUInt32(arguments[i + 1])) {
                options.allowedUid = *uid;
            }
        } else if (arguments[i] == kAllowedTeamIdOption && isTeamIdentifier(arguments[i + 1])) {
            // Team ids add up in the order given, duplicates included. One that isTeamIdentifier()
            // rejects is left out, so a job with only such ids counts as one without teams.
            options.teamIds.push_back(arguments[i + 1]);
        }
    }
    return options;
}

/// The install command that puts things right: for the uid the job names
/// (or the one running doctor), with the job's teams, or `teams` instead.
std::string reinstall(const DoctorFacts& facts, const JobOptions& job,
                      std::optional<uid_t> uid = std::nullopt,
                      const std::vector<std::string>* teams = nullptr) {
    // With a job for uid 501 and doctor run by uid 502, a call without `uid` gives 501, while a
    // call that passes facts.user gives 502 and so moves the daemon to that user.
    const uid_t chosen = uid ? *uid : job.allowedUid ? *job.allowedUid : facts.user;
    std::string command =
        "sudo tarnwick-fanhelper --install-daemon --allowed-uid " + std::to_string(chosen);
    for (const std::string& team : teams ? *teams : job.teamIds) {
        command += " " + std::string(kAllowedTeamIdOption) + " " + team;
    }
    return command;
}

// Puts a comma before each word but the first: "A" and "B" give "A,B". An empty list gives an
// empty string, which checkPlist() shows as "none".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ",") + word;
    }
    return text;
}

std::string ownerAndMode(const FileFacts& file) {
    return "owner=" + std::to_string(file.owner) + " mode=" + msg::octal(file.mode);
}

// Tells a machine without the daemon from a broken installation. When all three are absent, a
// missing helper, plist or socket is reported as ok; when one is there, the same gap is a failure.
bool anythingInstalled(const DoctorFacts& facts) {
    return facts.helper || facts.plist || facts.job.loaded;
}

CheckResult checkExecutable(const DoctorFacts& facts) {
    return ok(msg::kExecutable,
              "version=" + facts.version + " root=" + (facts.root ? "yes" : "no"));
}

CheckResult checkHelper(const DoctorFacts& facts, const JobOptions& job) {
    const std::string path(InstalledDaemon::installedHelperPath);
    if (!facts.helper) {
        if (!anythingInstalled(facts)) {
            return ok(msg::kHelper, std::string(msg::kNotInstalled));
        }
        return fail(msg::kHelper, "missing " + path, reinstall(facts, job));
    }
    const FileFacts& file = *facts.helper;
    // 022 covers the write bits of group and others: 0755 & 022 is 0 and passes, 0775 & 022 is 020
    // and fails. Judged before the version, so a helper that is both writable by others and stale
    // is reported for its ownership and mode first.
    if (!file.regular || file.owner != 0 || (file.mode & 022) != 0) {
        return fail(msg::kHelper,
                    path + " not a root-owned file others cannot write " + ownerAndMode(file),
                    msg::fixOwnership(path, kHelperMode));
    }
    if (!facts.helperVersion) {
        return fail(msg::kHelper, path + " does not tell its version", reinstall(facts, job));
    }
    // Compared for equality, not order: any difference from this executable's version gives the
    // warning.
    if (*facts.helperVersion != facts.version) {
        return warn(msg::kHelper,
                    "stale version=" + *facts.helperVersion + " (this is " + facts.version + ")",
                    reinstall(facts, job));
    }
    return ok(msg::kHelper, path + " version=" + *facts.helperVersion + " " + ownerAndMode(file));
}

CheckResult checkPlist(const DoctorFacts& facts, const JobOptions& job) {
    const std::string path(InstalledDaemon::plistPath);
    if (!facts.plist) {
        if (!anythingInstalled(facts)) {
            return ok(msg::kPlist, std::string(msg::kNotInstalled));
        }
        return fail(msg::kPlist, "missing " + path, reinstall(facts, job));
    }
    const FileFacts& file = *facts.plist;
    // The mode is compared whole, so FileFacts must hold the permission bits without the file
    // type. A stricter mode such as 0600 fails here as well.
    if (!file.regular || file.owner != 0 || file.mode != kPlistMode) {
        return fail(msg::kPlist, path + " not root-owned 0644 " + ownerAndMode(file),
                    msg::fixOwnership(path, kPlistMode));
    }
    if (!facts.plistContent) {
        return fail(msg::kPlist, path + " does not parse", reinstall(facts, job));
    }
    // Past this test job.allowedUid holds a value, which the dereferences below depend on.
    if (facts.plistContent->label != InstalledDaemon::label || !job.namesHelper ||
        !job.allowedUid) {
        return fail(msg::kPlist, path + " does not run the installed helper as the daemon",
                    reinstall(facts, job));
    }
    const std::string uid = std::to_string(*job.allowedUid);
    const std::string teams = joined(job.teamIds);
    const std::string found =
        "allowed_uid=" + uid + " allowed_team_ids=" + (teams.empty() ? "none" : teams);
    // Root is exempt, since this warning is for an ordinary user whose uid is not the job's. The
    // fix names that user instead of the job's uid and keeps the job's teams.
    if (!facts.root && facts.user != *job.allowedUid) {
        return warn(
            msg::kPlist,
            found + " (you are uid " + std::to_string(facts.user) + ", not the allowed user)",
            reinstall(facts, job, facts.user));
    }
    if (job.teamIds.empty()) {
        // The job has no team to repeat, so the suggested command carries a placeholder for the
        // reader to replace; nullopt keeps the job's own uid.
        const std::vector<std::string> placeholder{std::string(msg::kTeamIdPlaceholder)};
        return warn(msg::kPlist, found + " (any process of uid " + uid + " may drive the fans)",
                    reinstall(facts, job, std::nullopt, &placeholder));
    }
    return ok(msg::kPlist, found);
}

CheckResult checkLaunchd(const DoctorFacts& facts) {
    if (!facts.launchd) {
        return ok(msg::kLaunchd, "no launchd here");
    }
    // Looked at before the loaded state, so a disabled job is named as disabled whether or not it
    // is loaded. It fails when a plist is there to be held back, and only warns when there is
    // none.
    const bool disabled = facts.override == LaunchdOverride::disabled;
    if (disabled) {
        const std::string found =
            "system/" + std::string(InstalledDaemon::label) + " disabled in launchd's overrides";
        return facts.plist ? fail(msg::kLaunchd, found, std::string(msg::kFixEnable))
                           : warn(msg::kLaunchd, found + " (blocks the next install)",
                                  std::string(msg::kFixEnable));
    }
    if (!facts.job.loaded) {
        // The plist alone decides here, not anythingInstalled(): without it launchd has nothing to
        // load, and if a helper was left behind checkPlist() already reports the missing plist.
        if (!facts.plist) {
            return ok(msg::kLaunchd, "not loaded (" + std::string(msg::kNotInstalled) + ")");
        }
        return fail(msg::kLaunchd, "loaded nowhere although installed and not disabled",
                    std::string(msg::kFixLoginItems));
    }
    const std::string lastExit =
        " last_exit=" + (facts.job.lastExit.empty() ? "?" : facts.job.lastExit);
    // launchd keeps a job it has loaded even after the file is gone. Tested before running(), so
    // such a job gets this warning whether it runs or not.
    if (!facts.plist) {
        return warn(msg::kLaunchd, "loaded without its plist", std::string(msg::kFixUninstall));
    }
    if (!facts.job.running()) {
        return fail(msg::kLaunchd,
                    "loaded, not running state=" +
                        (facts.job.state.empty() ? "?" : facts.job.state) + lastExit,
                    std::string(msg::kFixRestart));
    }
    const std::string pid = facts.job.pid ? std::to_string(*facts.job.pid) : "?";
    return ok(msg::kLaunchd, "running pid=" + pid + lastExit);
}

CheckResult checkSocket(const DoctorFacts& facts, const JobOptions& job) {
    const std::string path(FanDaemon::socketPath);
    if (!facts.socket) {
        if (!anythingInstalled(facts)) {
            return ok(msg::kSocket, std::string(msg::kNotInstalled));
        }
        return fail(msg::kSocket, "missing " + path + " (the daemon does not serve)",
                    std::string(msg::kFixRestart));
    }
    const FileFacts& file = *facts.socket;
    // The owner counts only when the plist gave a uid to compare it with; otherwise the kind of
    // file and its mode decide.
    if (!file.socket || file.mode != kSocketMode ||
        (job.allowedUid && file.owner != *job.allowedUid)) {
        return fail(msg::kSocket,
                    path + " not a 0600 socket of the allowed user " + ownerAndMode(file),
                    std::string(msg::kFixRestart));
    }
    // Tested before the ping, so that a refusal is reported as one, with a reinstall for this user
    // as its fix, and not as a missing answer that a restart would cure.
    if (facts.socketDenied) {
        return fail(msg::kSocket,
                    "refused: uid " + std::to_string(facts.user) + " is not the allowed user",
                    reinstall(facts, job, facts.user));
    }
    if (!facts.ping) {
        if (!facts.root && !job.teamIds.empty()) {
            // A daemon pinned to teams closes on any unsigned client: this
            // one, run from a terminal, is expected to be refused.
            return ok(
                msg::kSocket,
                ownerAndMode(file) + " ping refused (clients must be signed by an allowed team)");
        }
        // Reached by root, or when the job names no teams: the signing rule does not explain the
        // silence then, so it is a failure.
        return fail(msg::kSocket, ownerAndMode(file) + " no answer to PING",
                    std::string(msg::kFixRestart));
    }
    if (*facts.ping != FanDaemon::expectedPing) {
        return warn(msg::kSocket,
                    "the daemon answers \"" + *facts.ping + "\", not \"" +
                        std::string(FanDaemon::expectedPing) + "\" (an older daemon)",
                    std::string(msg::kFixRestart));
    }
    return ok(msg::kSocket,
              ownerAndMode(file) + " ping=" + std::string(FanDaemon::protocolVersion));
}

// Like joined(), but an empty list gives "none": 0 and 2 give "0,2".
std::string joinedIndices(const std::vector<int>& indices) {
    std::string text;
    for (int index : indices) {
        text += (text.empty() ? "" : ",") + std::to_string(index);
    }
    return text.empty() ? "none" : text;
}

CheckResult checkSmc(const DoctorFacts& facts) {
    const SmcFacts& smc = facts.smc;
    const std::string source = smc.source == SmcFacts::Source::daemon ? "daemon" : "direct";
    // Begins with a space because it is appended to both the error text and the full finding, so
    // the two files are reported even when the SMC could not be read.
    const std::string files = std::string(" held_fans_record=") +
                              (facts.heldRecord ? "present" : "absent") +
                              " perf_state=" + (facts.perfState ? "present" : "absent");
    // After an error the fan counts and lists are not reported at all. The fix depends on which
    // side did the reading, the daemon or this process.
    if (!smc.error.empty()) {
        return fail(msg::kSmc, "source=" + source + " " + smc.error + files,
                    std::string(smc.source == SmcFacts::Source::daemon ? msg::kFixDaemonLog
                                                                       : msg::kFixSmc));
    }
    std::string found = "source=" + source + " fans=" + std::to_string(smc.fans) +
                        " mode_keys=" + (smc.modeKeys.empty() ? "none" : smc.modeKeys) +
                        " ftst=" + (smc.ftst ? "present" : "absent") +
                        " system_held=" + joinedIndices(smc.systemHeld) + files;
    // Later findings, each only when there is one, so a machine without them
    // reads as before.
    if (!smc.refusedFanKeys.empty()) {
        found += " refused_fan_keys=" + joined(smc.refusedFanKeys);
    }
    if (smc.refusedSensors > 0) {
        found += " refused_sensors=" + std::to_string(smc.refusedSensors);
    }
    if (!smc.notFollowing.empty()) {
        found += " not_following=" + joinedIndices(smc.notFollowing);
    }
    // What warns, with its remark and fix; the line's fix is the first one,
    // a withheld key's coming last since nobody can put it right.
    std::vector<std::pair<std::string_view, std::string>> warnings;
    // Without a daemon nobody hands back the fans a record names.
    if (facts.heldRecord && smc.source == SmcFacts::Source::direct) {
        // With a plist there is a job to restart; without one a restart would have nothing to act
        // on, so another fix is given.
        warnings.emplace_back(msg::kHeldRecordLeft, facts.plist ? std::string(msg::kFixRestart)
                                                                : std::string(msg::kFixAutoAsRoot));
    }
    if (!smc.notFollowing.empty()) {
        warnings.emplace_back(msg::kNotFollowing, std::string(msg::kFixNotFollowing));
    }
    if (!smc.refusedFanKeys.empty()) {
        warnings.emplace_back(msg::kRefusedFanKeys, std::string(msg::kFixRefusedFanKeys));
    }
    if (warnings.empty()) {
        return ok(msg::kSmc, found);
    }
    // All remarks go into the finding but only the first fix is returned: a left record plus fans
    // not following shows both remarks and the record's fix. Nothing is put between them, so each
    // remark has to bring its own separator.
    for (const auto& [remark, fix] : warnings) {
        found += remark;
    }
    return warn(msg::kSmc, found, warnings.front().second);
}

std::string_view verdictWord(Verdict verdict) {
    switch (verdict) {
        case Verdict::ok:
            return msg::kOk;
        case Verdict::warn:
            return msg::kWarn;
        case Verdict::fail:
            return msg::kFail;
    }
    // A value that no case names reads as a failure, and countOf() counts it the same way.
    return msg::kFail;
}

struct Counts {
    int ok = 0, warn = 0, fail = 0;
};

// Whatever is neither ok nor warn is counted as fail, so the three counts add up to the number of
// results.
Counts countOf(const std::vector<CheckResult>& results) {
    Counts counts;
    for (const CheckResult& result : results) {
        (result.verdict == Verdict::ok     ? counts.ok
         : result.verdict == Verdict::warn ? counts.warn
                                           : counts.fail)++;
    }
    return counts;
}

}  // namespace

// The order of this list is the order of the text lines and of the JSON entries.
std::vector<CheckResult> judgeDoctorFacts(const DoctorFacts& facts) {
    const JobOptions job = jobOptions(facts);
    return {checkExecutable(facts), checkHelper(facts, job), checkPlist(facts, job),
            checkLaunchd(facts),    checkSocket(facts, job), checkSmc(facts)};
}

std::vector<std::string> doctorLines(const std::vector<CheckResult>& results) {
    std::vector<std::string> lines;
    for (const CheckResult& result : results) {
        std::string line =
            std::string(verdictWord(result.verdict)) + " " + result.name + " " + result.found;
        if (result.verdict != Verdict::ok) {
            line += std::string(msg::kFixSeparator) + result.fix;
        }
        lines.push_back(std::move(line));
    }
    const Counts counts = countOf(results);
    // The summary is the last line, and the only one when there are no results.
    lines.push_back(msg::summary(counts.ok, counts.warn, counts.fail));
    return lines;
}

std::string doctorJson(const std::vector<CheckResult>& results) {
    using Json = nlohmann::ordered_json;
    // Made an array outright: a default Json is null, so an empty list of results would otherwise
    // be written as null instead of [].
    Json checks = Json::array();
    for (const CheckResult& result : results) {
        Json entry;
        entry["name"] = result.name;
        entry["verdict"] = verdictWord(result.verdict);
        entry["found"] = result.found;
        // An ok result gets null, not an empty string, so a reader of the report can test for a
        // fix directly.
        entry["fix"] = result.verdict == Verdict::ok ? Json(nullptr) : Json(result.fix);
        checks.push_back(std::move(entry));
    }
    const Counts counts = countOf(results);
    // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
    // the order in the output.
    Json report;
    report["checks"] = std::move(checks);
    report["ok"] = counts.ok;
    report["warn"] = counts.warn;
    report["fail"] = counts.fail;
    // An indent of -1 writes the report on one line, and false leaves non-ASCII text unescaped.
    // The replace handler substitutes invalid UTF-8, on which the default one throws; a finding
    // can quote text from elsewhere, such as the daemon's answer to PING.
    return report.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ExitStatus doctorExitStatus(const std::vector<CheckResult>& results) {
    // Warnings alone do not fail the command: four ok and two warn give success, while a single
    // fail gives failed.
    return countOf(results).fail > 0 ? ExitStatus::failed : ExitStatus::success;
}

}  // namespace fanhelper
