/*
 * Gathers what doctor later judges, from file metadata, launchctl, the daemon's socket and the
 * SMC. gatherDoctorFacts drives it, and the reply to PING decides whether the SMC facts come from
 * the daemon or are read in this process. Both routes pass their status reports through the same
 * text parsers, so the fields mean the same either way. A probe that fails leaves its field empty
 * or at its default, or sets the SMC error text, and the gathering goes on.
 */
#include "doctor/doctor_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "daemon/held_fans.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/json_reports.h"
#include "fans/reports.h"
#include "fans/sensors.h"
#include "install/installed_daemon.h"
#include "install/launchctl.h"
#include "perf/performance_mode.h"
#include "platform/child_process.h"
#include "platform/text.h"
#include "protocol/daemon_client.h"
#include "protocol/fan_daemon.h"
#include "sim/smc_provider.h"

namespace fanhelper {
namespace {

// The short wait is for PING, which only shows whether the daemon answers. The reports, with the
// longer wait, are asked for only after the expected reply to it.
constexpr int kPingTimeoutSeconds = 2;
constexpr int kStatusTimeoutSeconds = 10;

// Uses lstat, so a symbolic link is described as itself: it is neither regular nor a socket,
// whatever it points to. Nothing is returned for any lstat failure, not just for a missing file.
std::optional<FileFacts> fileFacts(std::string_view path) {
    struct stat info {};
    if (lstat(std::string(path).c_str(), &info) != 0) {
        return std::nullopt;
    }
    FileFacts facts;
    facts.regular = S_ISREG(info.st_mode);
    facts.socket = S_ISSOCK(info.st_mode);
    facts.owner = info.st_uid;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100755
    // becomes 0755.
    facts.mode = info.st_mode & 07777;
    return facts;
}

// Nothing when the file cannot be opened. An empty file gives an empty string, which readPlist
// then refuses.
std::optional<std::string> fileText(std::string_view path) {
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The last word of the first line: "tarnwick-fanhelper 1.2.3" gives 1.2.3.
std::optional<std::string> versionOf(const std::string& helper) {
    ChildOutcome outcome = runChild(helper, {"--version"});
    if (!outcome.started || outcome.status != 0) {
        return std::nullopt;
    }
    // Without a line feed, find gives npos and the whole output is taken. The trim has to come
    // before the search for the last blank, or a trailing one would leave an empty version.
    const std::string line = trimWhitespace(outcome.output.substr(0, outcome.output.find('\n')));
    const size_t space = line.rfind(' ');
    if (line.empty() || space == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(space + 1);
}

// Reads the SMC in this process and sends the resulting JSON through the parser used for a
// daemon's reply. The source stays at its default, direct, and notFollowing stays empty because
// only the daemon's HELD reply fills it.
SmcFacts directSmcFacts() {
    std::shared_ptr<SMC> smc = openSMC();
    if (!smc) {
        SmcFacts facts;
        facts.error = "smc_unavailable";
        return facts;
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    SmcFacts facts = smcFactsFromStatusJson(statusJson(*smc, fans, simulatorMachineFile()));
    if (facts.error.empty()) {
        // Refusals show only to root: to anyone else a withheld key is one
        // that needs root, and these stay empty.
        facts.refusedFanKeys = refusedFanKeysFromStatus(statusReport(*smc, fans));
        // A scan that fails leaves the count at 0, the same as a scan without refusals.
        if (auto scan = scanSensors(*smc)) {
            facts.refusedSensors = scan.value().refused.size();
        }
    }
    return facts;
}

/// What the daemon answers `request` after "OK ", nothing when it refused.
std::optional<std::string> askDaemon(const std::string& request) {
    const FanDaemonClientResult result = FanDaemonClient::send(request, kStatusTimeoutSeconds);
    constexpr std::string_view kOk = "OK ";
    // The blank belongs to the prefix, so a bare "OK" with nothing after it also gives nothing.
    if (result.kind != FanDaemonClientResult::Kind::success || !result.reply.starts_with(kOk)) {
        return std::nullopt;
    }
    return result.reply.substr(kOk.size());
}

/// The parts of a report: its lines, joined by "\n" or by " | ".
std::vector<std::string_view> reportParts(std::string_view report) {
    // The parts are views into the report, so its text must outlive them. "a | b\nc" gives a, b
    // and c.
    std::vector<std::string_view> parts;
    for (std::string_view line : splitDroppingEmpty(report, '\n')) {
        constexpr std::string_view kJoint = " | ";
        for (size_t at = line.find(kJoint); at != std::string_view::npos; at = line.find(kJoint)) {
            parts.push_back(line.substr(0, at));
            line.remove_prefix(at + kJoint.size());
        }
        parts.push_back(line);
    }
    return parts;
}

/// The index of a fan's part ("fan1: ..." gives 1), nothing for another part.
std::optional<int> fanIndexOf(std::string_view part) {
    constexpr std::string_view kFan = "fan";
    const size_t colon = part.find(':');
    if (!part.starts_with(kFan) || colon == std::string_view::npos) {
        return std::nullopt;
    }
    // For "fan12: rpm=900" the colon is at 5, so the two characters from 3 on are parsed, giving
    // 12.
    return parseInt32(part.substr(kFan.size(), colon - kFan.size()));
}

// Decodes in one pass from left to right and does not look at its own output again: "&amp;lt;"
// becomes "&lt;", not "<". Other entities, numeric ones included, are copied unchanged.
std::string entityDecoded(std::string_view text) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string decoded;
    for (size_t i = 0; i < text.size();) {
        bool matched = false;
        for (const auto& [entity, c] : entities) {
            if (text.substr(i).starts_with(entity)) {
                decoded += c;
                i += entity.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            decoded += text[i++];
        }
    }
    return decoded;
}

/// The tags and texts of an XML document, comments, the declaration and
/// the doctype left out.
class XmlTokens {
  public:
    // Keeps a view, not a copy: the text must outlive the tokens.
    explicit XmlTokens(std::string_view text) : text_(text) {}

    /// The next tag ("dict", "/dict", "true/"), or nothing at the end or on
    /// text that is not XML; the text before it goes to `before`.
    std::optional<std::string> next(std::string* before = nullptr) {
        while (true) {
            const size_t open = text_.find('<', at_);
            if (open == std::string_view::npos) {
                return std::nullopt;
            }
            if (before != nullptr) {
                *before = std::string(text_.substr(at_, open - at_));
            }
            // A comment may contain '>' itself, so its end is searched for as "-->" and three
            // characters are skipped instead of one.
            const bool comment = text_.substr(open).starts_with("<!--");
            const size_t close = comment ? text_.find("-->", open) : text_.find('>', open);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            at_ = close + (comment ? 3 : 1);
            // Reading the character after '<' stays in range, because a closing '>' was found
            // behind it.
            if (comment || text_[open + 1] == '?' || text_[open + 1] == '!') {
                continue;
            }
            std::string tag(text_.substr(open + 1, close - open - 1));
            // Cutting at the first blank drops attributes: <plist version="1.0"> gives "plist". A
            // closing slash directly after the name stays, as in "true/".
            return tag.substr(0, tag.find(' '));
        }
    }

  private:
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

// Accepts or refuses the text as a whole: one unexpected tag gives nothing, not half-filled facts.
// A plist without a Label still parses, with an empty label.
std::optional<PlistFacts> readPlist(const std::string& text) {
    XmlTokens tokens(text);
    // At the end of the text next() gives an empty optional, which equals no tag name, so
    // truncated input fails these comparisons too.
    if (tokens.next() != "plist" || tokens.next() != "dict") {
        return std::nullopt;
    }
    PlistFacts facts;
    // Each entry of the dict: <key>name</key> then one value.
    while (true) {
        std::optional<std::string> tag = tokens.next();
        if (tag == "/dict") {
            break;
        }
        std::string key;
        // The name is the text before "/key", so the call that checks the closing tag also fills
        // it.
        if (tag != "key" || tokens.next(&key) != "/key") {
            return std::nullopt;
        }
        key = entityDecoded(key);
        tag = tokens.next();
        std::string value;
        if (tag == "string" || tag == "integer") {
            // The value is read whatever the key is, so that the next round starts at a <key>
            // again.
            const std::string end = "/" + *tag;
            if (tokens.next(&value) != end) {
                return std::nullopt;
            }
            if (key == "Label") {
                facts.label = entityDecoded(value);
            }
        } else if (tag == "array") {
            std::vector<std::string> items;
            // The loop stops at the first tag that is not "string" and leaves it in tag, which
            // must then be "/array". An array holding anything but strings is refused.
            while ((tag = tokens.next()) == "string") {
                if (tokens.next(&value) != "/string") {
                    return std::nullopt;
                }
                items.push_back(entityDecoded(value));
            }
            if (tag != "/array") {
                return std::nullopt;
            }
            if (key == "ProgramArguments") {
                facts.programArguments = std::move(items);
            }
        } else if (tag != "true/" && tag != "false/") {
            // A nested dict ends up here. Skipping just its opening tag would let its inner keys
            // pass for those of the outer dict.
            return std::nullopt;
        }
    }
    if (tokens.next() != "/plist") {
        return std::nullopt;
    }
    return facts;
}

SmcFacts smcFactsFromStatusJson(const std::string& json) {
    SmcFacts facts;
    // With exceptions off, malformed text gives a discarded value. That is not an object, so the
    // next check reports it as unreadable_status.
    const nlohmann::json report = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object() || !report.contains("fans") || !report["fans"].is_array()) {
        facts.error = "unreadable_status";
        return facts;
    }
    constexpr double kSystemMode = 3;
    for (const auto& fan : report["fans"]) {
        // Counted before its fields are looked at, so a fan with missing keys still counts.
        ++facts.fans;
        if (fan.contains("mode_key") && fan["mode_key"].is_string()) {
            // The style, not the key: "Md" or "md" for a fan's own key,
            // "FS!" for the bitmask of Intel Macs without mode keys.
            const std::string name = fan["mode_key"];
            const std::string key = name.starts_with("FS!") ? "FS!"
                                    : name.size() == 4      ? name.substr(2)
                                                            : name;
            // Keeps each style once, by case: F0Md and F1Md give "Md", while F0Md and F1md give
            // "Md,md".
            if (facts.modeKeys.find(key) == std::string::npos) {
                facts.modeKeys += (facts.modeKeys.empty() ? "" : ",") + key;
            }
        }
        if (fan.contains("mode") && fan["mode"].is_number() && fan["mode"] == kSystemMode &&
            fan.contains("index") && fan["index"].is_number_integer()) {
            facts.systemHeld.push_back(fan["index"].get<int>());
        }
    }
    // Only presence counts, not the value: a ftst of 0 still sets this.
    facts.ftst = report.contains("ftst") && !report["ftst"].is_null();
    return facts;
}

std::vector<std::string> refusedFanKeysFromStatus(std::string_view report) {
    const std::string_view kRefused = fan_messages::kRefused;
    std::vector<std::string> keys;
    for (std::string_view part : reportParts(report)) {
        if (!fanIndexOf(part)) {
            continue;
        }
        // "fan0: rpm=... mode=refused target=... mode_key=F0md target_key=F0Tg"
        std::string_view mode, target, modeKey, targetKey;
        // Collects the words first and judges after the loop, since a key's name comes later in
        // the part than the value it belongs to.
        for (std::string_view word : splitDroppingEmpty(part, ' ')) {
            const size_t equals = word.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            const std::string_view name = word.substr(0, equals);
            const std::string_view value = word.substr(equals + 1);
            if (name == "mode") {
                mode = value;
            } else if (name == "target") {
                target = value;
            } else if (name == "mode_key") {
                modeKey = value;
            } else if (name == "target_key") {
                targetKey = value;
            }
        }
        // For mode=refused with mode_key=F0md, "F0md" is added. A refusal without its key name
        // adds nothing. Mode goes before target within each fan.
        if (mode == kRefused && !modeKey.empty()) {
            keys.emplace_back(modeKey);
        }
        if (target == kRefused && !targetKey.empty()) {
            keys.emplace_back(targetKey);
        }
    }
    return keys;
}

size_t refusedSensorsFromSensorsJson(const std::string& json) {
    const nlohmann::json report = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!report.is_object() || !report.contains("refused") || !report["refused"].is_array()) {
        // An unreadable report and one without refusals both give 0.
        return 0;
    }
    return report["refused"].size();
}

std::vector<int> notFollowingFromHeld(std::string_view reply) {
    std::vector<int> fans;
    for (std::string_view part : reportParts(reply)) {
        const std::optional<int> index = fanIndexOf(part);
        if (!index) {
            continue;
        }
        for (std::string_view word : splitDroppingEmpty(part, ' ')) {
            // Compares the whole word, and the break lists a part's fan once even if the word is
            // repeated.
            if (word == "following=no") {
                fans.push_back(*index);
                break;
            }
        }
    }
    return fans;
}

DoctorFacts gatherDoctorFacts(const std::string& version) {
    DoctorFacts facts;
    facts.version = version;
    // The effective id decides root, while user below is the real id of whoever started the
    // process.
    facts.root = geteuid() == 0;
    facts.user = getuid();

    const std::string helper(InstalledDaemon::installedHelperPath);
    facts.helper = fileFacts(helper);
    // Only a helper nobody but root can have changed is run, and as root only
    // then.
    if (facts.helper && facts.helper->regular && facts.helper->owner == 0 &&
        (facts.helper->mode & 022) == 0) {
        // Mode 0755 gets here, as 0755 & 022 is 0; mode 0775 leaves 020 and does not.
        facts.helperVersion = versionOf(helper);
    }

    facts.plist = fileFacts(InstalledDaemon::plistPath);
    // A plist that exists but cannot be read or parsed leaves plist set and plistContent empty,
    // which keeps it apart from an absent one.
    if (facts.plist) {
        if (const std::optional<std::string> text = fileText(InstalledDaemon::plistPath)) {
            facts.plistContent = readPlist(*text);
        }
    }

    facts.launchd = launchdAvailable();
    if (facts.launchd) {
        const std::string service = "system/" + std::string(InstalledDaemon::label);
        facts.job = jobStateFrom(runLaunchctl({"print", service}));
        facts.override =
            overrideFrom(runLaunchctl({"print-disabled", "system"}), InstalledDaemon::label);
    }

    const std::string socket(FanDaemon::socketPath);
    facts.socket = fileFacts(socket);
    if (facts.socket) {
        // access() tests with the real user id, not the effective one. When it fails, no PING is
        // sent.
        facts.socketDenied = access(socket.c_str(), R_OK | W_OK) != 0;
        if (!facts.socketDenied) {
            const FanDaemonClientResult ping = FanDaemonClient::send("PING", kPingTimeoutSeconds);
            if (ping.kind != FanDaemonClientResult::Kind::notAvailable) {
                // Kept even when it is not the expected reply, so an odd answer differs from none.
                facts.ping = ping.reply;
            }
        }
    }

    // An empty ping is unequal too, so an absent or denied socket leads to the direct reading as
    // well.
    if (facts.ping == FanDaemon::expectedPing) {
        const FanDaemonClientResult status =
            FanDaemonClient::send("STATUSJSON", kStatusTimeoutSeconds);
        constexpr std::string_view kOk = "OK ";
        if (status.kind == FanDaemonClientResult::Kind::success && status.reply.starts_with(kOk)) {
            // Replaces the whole struct, so the refusals and the fans not following must be filled
            // in after it.
            facts.smc = smcFactsFromStatusJson(status.reply.substr(kOk.size()));
            // The daemon runs as root: its reports show what the system
            // refuses. A report it cannot give leaves its finding out.
            if (const std::optional<std::string> report = askDaemon("STATUS")) {
                facts.smc.refusedFanKeys = refusedFanKeysFromStatus(*report);
            }
            if (const std::optional<std::string> sensors = askDaemon("SENSORSJSON")) {
                facts.smc.refusedSensors = refusedSensorsFromSensorsJson(*sensors);
            }
            if (const std::optional<std::string> held = askDaemon("HELD")) {
                facts.smc.notFollowing = notFollowingFromHeld(*held);
            }
        } else {
            facts.smc.error = status.reply.empty() ? "no_answer" : status.reply;
        }
        // Set last, because the struct assigned above arrives with the default source, direct.
        facts.smc.source = SmcFacts::Source::daemon;
    } else {
        facts.smc = directSmcFacts();
    }
    // Only existence matters here; a path that lstat cannot reach counts as absent.
    facts.heldRecord = fileFacts(HeldFans::recordPathBeside(perfStatePath())).has_value();
    facts.perfState = fileFacts(perfStatePath()).has_value();
    return facts;
}

}  // namespace fanhelper
