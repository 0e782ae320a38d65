/*
 * Turns the words of a PROFILE request into a ProfileRequest or the full error reply, changing
 * nothing itself. judgeProfileWords finds the kind from the second word, sends POWER to its own
 * judge, and for the rest checks the name before SET goes on to the fan and setting. SET alone
 * asks the machine for its fans, so the other kinds can be judged without them. Whether a named
 * profile exists is not judged here.
 */
#include "daemon/profiles/profile_request.h"

#include <string_view>

#include "daemon/curves/curve.h"
#include "daemon/profiles/profile_messages.h"
#include "daemon/server/request_parsing.h"
#include "fans/fan_choice.h"
#include "fans/fan_power.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

namespace messages = profile_messages;
using Tokens = std::vector<std::string>;

constexpr std::string_view kNone = "none";
constexpr std::string_view kRpmPrefix = "rpm=";
constexpr std::string_view kAcPrefix = "ac=";
constexpr std::string_view kBatteryPrefix = "battery=";

struct Word {
    std::string_view word;
    ProfileRequest::Kind kind;
};
// Matched whole and in this case: "set" is not SET. judgeProfileWords keeps a pointer into the
// table, so it must outlive the call.
constexpr Word kWords[] = {
    {"SAVE", ProfileRequest::Kind::save}, {"SET", ProfileRequest::Kind::set},
    {"USE", ProfileRequest::Kind::use},   {"LIST", ProfileRequest::Kind::list},
    {"SHOW", ProfileRequest::Kind::show}, {"DELETE", ProfileRequest::Kind::remove},
    {"BOOT", ProfileRequest::Kind::boot}, {"POWER", ProfileRequest::Kind::power},
};

// substr from 0 cuts to the word's length, so a word shorter than the prefix compares unequal and
// does not throw.
bool startsWith(std::string_view word, std::string_view prefix) {
    return word.substr(0, prefix.size()) == prefix;
}

// Writes refusal just when it returns nothing, so the caller's default text survives a success.
std::optional<ProfileSetting> plainSetting(std::string_view word, std::string& refusal) {
    ProfileSetting setting;
    if (word == "auto") {
        return setting;
    }
    if (startsWith(word, kRpmPrefix)) {
        const std::optional<double> rpm = parseRpm(word.substr(kRpmPrefix.size()));
        if (!rpm || *rpm < 0) {
            refusal = protocol_messages::kInvalidRpm;
            return std::nullopt;
        }
        setting.kind = ProfileSetting::Kind::rpm;
        setting.value = *rpm;
        return setting;
    }
    // The sign is optional: "40%" and "40" give the same share.
    if (!word.empty() && word.back() == '%') {
        word.remove_suffix(1);
    }
    const std::optional<double> percent = parsePercent(word);
    if (!percent) {
        refusal = protocol_messages::kInvalidPercent;
        return std::nullopt;
    }
    // Stored as the set drives it.
    setting.kind = ProfileSetting::Kind::share;
    setting.value = clampedShare(*percent);
    return setting;
}

Result<ProfileRequest, std::string> judgeSet(const Tokens& tokens, const ProfileMachine& machine,
                                             ProfileRequest request) {
    const std::optional<std::vector<Fan>> fans = machine.fans();
    if (!fans) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    const bool everyFan = tokens.size() >= 4 && tokens[3] == protocol_messages::kEveryFan;
    // Tested before the fan is parsed, because judgeCurve judges the fan word itself.
    if (tokens.size() >= 5 && tokens[4] == "curve") {
        // CURVE's own words and refusals, after the fan.
        Tokens curveTokens = {"CURVE", tokens[3]};
        // For "PROFILE SET quiet 2 curve K ..." this gives "CURVE 2 K ...". With nothing after
        // "curve" the range is empty and judgeCurve sees just the fan.
        curveTokens.insert(curveTokens.end(), tokens.begin() + 5, tokens.end());
        auto curve = judgeCurve(curveTokens, *fans, machine.sensorKeys);
        if (!curve) {
            return curve.error();
        }
        ProfileSetting setting;
        setting.kind = ProfileSetting::Kind::curve;
        setting.curve = curve.value().curve;
        // The curve is stored once for each fan it covers, as a profile keeps its settings by
        // single fan index.
        for (int fan : coveredFans(curve.value())) {
            request.settings[fan] = setting;
        }
        return request;
    }
    // Left empty it means every fan, both for refuseFanChoice and in the loop at the end; a
    // missing or unreadable fan word has to return before that.
    std::optional<int> fan;
    if (!everyFan) {
        fan = tokens.size() >= 4 ? parseFanIndex(tokens[3]) : std::nullopt;
        if (!fan) {
            return std::string(protocol_messages::kInvalidFan);
        }
    }
    if (auto refused = refuseFanChoice(*fans, fan)) {
        return std::string(protocol_messages::kErrorPrefix) + refused->message;
    }
    // The default stands when the setting word is missing, as plainSetting is then not called.
    std::string refusal(protocol_messages::kInvalidPercent);
    const std::optional<ProfileSetting> setting =
        tokens.size() >= 5 ? plainSetting(tokens[4], refusal) : std::nullopt;
    if (!setting) {
        return refusal;
    }
    // "Every fan" is spelled out into the indexes the machine reports now; the request does not
    // keep it as a rule for fans found later.
    for (const Fan& each : *fans) {
        if (!fan || each.index == *fan) {
            request.settings[each.index] = *setting;
        }
    }
    return request;
}

/// "<name>" or "none" for a source.
std::optional<std::optional<std::string>> sourceProfile(std::string_view value) {
    // The outer optional is empty for a refused name, the inner one for "none". The test comes
    // first because "none" would also pass as a profile name.
    if (value == kNone) {
        return std::optional<std::string>{};
    }
    if (!validProfileName(value)) {
        return std::nullopt;
    }
    return std::optional<std::string>(std::string(value));
}

Result<ProfileRequest, std::string> judgePower(const Tokens& tokens, ProfileRequest request) {
    if (tokens.size() < 3) {
        return std::string(messages::kInvalidRequest);
    }
    for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string_view word = tokens[i];
        // A source counts just while it is unset, so in "ac=quiet ac=loud" the second word matches
        // neither test and is refused. Either source may be given alone.
        const bool ac = startsWith(word, kAcPrefix) && !request.ac;
        const bool battery = startsWith(word, kBatteryPrefix) && !request.battery;
        if (!ac && !battery) {
            return std::string(messages::kInvalidRequest);
        }
        // Cuts the prefix that matched: "ac=quiet" leaves "quiet". A bare "ac=" leaves an empty
        // name, which is refused.
        auto profile = sourceProfile(word.substr(ac ? kAcPrefix.size() : kBatteryPrefix.size()));
        if (!profile) {
            return std::string(messages::kInvalidName);
        }
        (ac ? request.ac : request.battery) = *profile;
    }
    return request;
}

}  // namespace

Result<ProfileRequest, std::string> judgeProfileWords(const Tokens& tokens,
                                                      const ProfileMachine& machine) {
    ProfileRequest request;
    const Word* found = nullptr;
    for (const Word& word : kWords) {
        if (tokens.size() >= 2 && tokens[1] == word.word) {
            found = &word;
        }
    }
    if (!found) {
        return std::string(messages::kInvalidRequest);
    }
    request.kind = found->kind;
    switch (request.kind) {
        case ProfileRequest::Kind::list:
            return request;
        case ProfileRequest::Kind::power:
            return judgePower(tokens, std::move(request));
        case ProfileRequest::Kind::boot:
            // Returned with no name set, which is how BOOT none differs from BOOT with a profile.
            // Any other word goes on to the name check below.
            if (tokens.size() >= 3 && tokens[2] == kNone) {
                return request;
            }
            break;
        default:
            break;
    }
    // Reached by each kind that needs a name, so judgeSet can rely on tokens[2] being there and
    // valid.
    if (tokens.size() < 3 || !validProfileName(tokens[2])) {
        return std::string(messages::kInvalidName);
    }
    request.name = tokens[2];
    if (request.kind == ProfileRequest::Kind::set) {
        return judgeSet(tokens, machine, std::move(request));
    }
    return request;
}

}  // namespace fanhelper
