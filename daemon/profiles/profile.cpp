/*
 * Checks profile names, and turns fan settings into text and curve words back into a curve.
 * describeFans builds one word per fan through describeSetting, where a curve's spaces become
 * slashes so that it stays one word. curveWords and parseCurveWords face each other: the first
 * strips two labels from describeCurve's text, the second puts a command and a fan index before
 * such words and hands them to judgeCurve.
 */
#include "daemon/profiles/profile.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"

namespace fanhelper {
namespace {

constexpr size_t kLongestName = 32;

// A name may not begin with '_' or '-': "quiet-2" passes, "-quiet" and "Quiet" do not.
bool nameCharacter(char c, bool first) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    return alphanumeric || (!first && (c == '_' || c == '-'));
}

// Empty pieces are kept: "a,,b" gives three, and an empty text gives one empty piece.
std::vector<std::string> splitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t comma = text.find(','); comma != std::string::npos; comma = text.find(',', start)) {
        pieces.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

bool validProfileName(std::string_view name) {
    if (name.empty() || name.size() > kLongestName) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (!nameCharacter(name[i], i == 0)) {
            return false;
        }
    }
    return true;
}

std::string describeSetting(const ProfileSetting& setting) {
    switch (setting.kind) {
        case ProfileSetting::Kind::share:
            return shortestDecimal(setting.value) + "%";
        case ProfileSetting::Kind::rpm:
            return shortestDecimal(setting.value) + "rpm";
        case ProfileSetting::Kind::curve: {
            std::string text = "curve/" + describeCurve(setting.curve);
            std::replace(text.begin(), text.end(), ' ', '/');
            return text;
        }
        // Leaves for the return after the switch, which also covers a value outside the
        // enumerators.
        case ProfileSetting::Kind::automatic:
            break;
    }
    return "auto";
}

std::string describeFans(const Profile& profile) {
    std::string text;
    for (const auto& [fan, setting] : profile.fans) {
        // Every entry brings its own leading space, as in " fan0=auto fan1=auto"; no fans gives an
        // empty text.
        text += " fan" + std::to_string(fan) + "=" + describeSetting(setting);
    }
    return text;
}

// The curve as CURVES shows it, less the names of its first two words: its
// options are shown as CURVE takes them, so a new option is kept too.
std::string curveWords(const Curve& curve) {
    std::string words = describeCurve(curve);
    for (std::string_view name : {std::string_view("sensors="), std::string_view("points=")}) {
        if (const size_t at = words.find(name); at != std::string::npos) {
            words.erase(at, name.size());
        }
    }
    return words;
}

Result<Curve, std::string> parseCurveWords(const std::vector<std::string>& words) {
    // CURVE's own judge, for a machine of one fan that has every sensor the
    // words name: only the words themselves can be refused.
    std::vector<std::string> tokens = {"CURVE", "0"};
    tokens.insert(tokens.end(), words.begin(), words.end());
    const std::vector<Fan> oneFan = {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt}};
    auto judged =
        judgeCurve(tokens, oneFan, [&]() -> Result<std::vector<std::string>, std::string> {
            // The sensors on offer are the first word's own, so "a,b" offers a and b; the test
            // keeps front() off an empty vector.
            return words.empty() ? std::vector<std::string>{} : splitAtCommas(words.front());
        });
    if (!judged) {
        return judged.error();
    }
    return std::move(judged).value().curve;
}

}  // namespace fanhelper
