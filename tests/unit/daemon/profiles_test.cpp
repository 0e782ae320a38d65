/*
 * Follows fan profiles from request words to the saved file to the plan for a machine. judged()
 * runs PROFILE's words through tokenize and judgeProfileWords against a fixed machine and flattens
 * the outcome into one string, so that requests and refusals compare alike. The file tests send a
 * ProfileStore through encodeProfiles and decodeProfiles, then through saveProfiles and
 * loadProfiles, and go on to texts and kinds of file that must be refused. The last test has
 * planProfile match a profile against the fans and sensors present and name what it left out.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "daemon/profiles/profile.h"
#include "daemon/profiles/profile_file.h"
#include "daemon/profiles/profile_plan.h"
#include "daemon/profiles/profile_request.h"
#include "daemon/server/request_parsing.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Only the index and a key made from it, such as "F2Ac" for 2, are filled in; the texts are empty
// and the last two values absent, so the tests here cannot depend on a fan's speed range.
std::vector<Fan> fansNumbered(std::vector<int> indices) {
    std::vector<Fan> fans;
    for (int index : indices) {
        fans.push_back(
            Fan{index, "F" + std::to_string(index) + "Ac", "", "", std::nullopt, std::nullopt});
    }
    return fans;
}

TEST(ProfileName, FollowsTheNameRule) {
    // The last name is 32 characters long, the most the rule allows. A digit may come first,
    // unlike a dash or an underscore.
    for (const char* good :
         {"a", "0", "quiet", "night-2", "a_b", "abcdefghijklmnopqrstuvwxyz012345"}) {
        EXPECT_TRUE(validProfileName(good)) << good;
    }
    // Path parts such as "a/b" and ".." are refused, as are capitals, spaces, dots and bytes
    // outside ASCII. The name of 33 characters is one too long.
    for (const char* bad : {"", "-a", "_a", "Quiet", "a b", "a/b", "..", "a.json",
                            "abcdefghijklmnopqrstuvwxyz0123456", "\xc3\xa9t\xc3\xa9"}) {
        EXPECT_FALSE(validProfileName(bad)) << bad;
    }
}

// What PROFILE's words come to on a machine of two fans and two sensors: the
// request as the store would see it, or the refusal, in the fan commands'
// order.
std::string judged(const std::string& words, bool smc = true) {
    ProfileMachine machine;
    // No list at all means the SMC could not be reached, which is a different answer from a
    // machine with no fans.
    machine.fans = [smc]() -> std::optional<std::vector<Fan>> {
        if (!smc) {
            return std::nullopt;
        }
        return fansNumbered({0, 1});
    };
    machine.sensorKeys = []() -> Result<std::vector<std::string>, std::string> {
        return std::vector<std::string>{"TC0P", "TG0P"};
    };
    auto request = judgeProfileWords(tokenize(words), machine);
    if (!request) {
        return request.error();
    }
    // The name stays empty for requests that carry none, which is why the expected texts for POWER
    // begin with a space.
    std::string text = request.value().name;
    for (const auto& [fan, setting] : request.value().settings) {
        text += " fan" + std::to_string(fan) + "=" + describeSetting(setting);
    }
    // There are two levels of optional: the outer is empty when the word was not given, the inner
    // when it was given as "none". "battery=night" alone therefore prints no ac part, while
    // "battery=none" prints "none".
    if (request.value().ac) {
        text += " ac=" + request.value().ac->value_or("none");
    }
    if (request.value().battery) {
        text += " battery=" + request.value().battery->value_or("none");
    }
    return text;
}

TEST(ProfileWords, JudgeEachWordAndRefuseInTheFanCommandsOrder) {
    // Where several words are wrong, the expected error shows which is judged first: "SET BAD x y"
    // reports the name, and "SET quiet 7 curve" reports the fan before the sensors. A share of 150
    // is capped to 100%, yet a negative speed is refused. A curve given only limit=90 comes back
    // with hysteresis=4 filled in.
    const struct {
        const char* words;
        const char* expected;
    } cases[] = {
        {"PROFILE", "ERROR invalid_profile_request"},
        {"PROFILE FROB x", "ERROR invalid_profile_request"},
        {"PROFILE use x", "ERROR invalid_profile_request"},
        {"PROFILE LIST", ""},
        {"PROFILE USE", "ERROR invalid_profile_name"},
        {"PROFILE USE Quiet", "ERROR invalid_profile_name"},
        {"PROFILE SHOW quiet", "quiet"},
        {"PROFILE BOOT none", ""},
        {"PROFILE BOOT quiet", "quiet"},
        {"PROFILE SET quiet 0 40", "quiet fan0=40%"},
        {"PROFILE SET quiet 1 40%", "quiet fan1=40%"},
        {"PROFILE SET quiet 0 150", "quiet fan0=100%"},
        {"PROFILE SET quiet all rpm=2000", "quiet fan0=2000rpm fan1=2000rpm"},
        {"PROFILE SET quiet 1 auto", "quiet fan1=auto"},
        {"PROFILE SET quiet 0 curve TC0P,TG0P 40:0,80:100 limit=90",
         "quiet fan0=curve/sensors=TC0P,TG0P/points=40:0,80:100/hysteresis=4/limit=90"},
        // The name, then the fan, then the setting.
        {"PROFILE SET BAD x y", "ERROR invalid_profile_name"},
        {"PROFILE SET quiet x 40", "ERROR invalid_fan"},
        {"PROFILE SET quiet 7 40", "ERROR no_such_fan fan=7"},
        {"PROFILE SET quiet 7 curve TC0P 40:0,80:100", "ERROR no_such_fan fan=7"},
        {"PROFILE SET quiet 0", "ERROR invalid_percent"},
        {"PROFILE SET quiet 0 fast", "ERROR invalid_percent"},
        {"PROFILE SET quiet 0 rpm=x", "ERROR invalid_rpm"},
        {"PROFILE SET quiet 0 rpm=-5", "ERROR invalid_rpm"},
        {"PROFILE SET quiet 0 curve TZZZ 40:0,80:100", "ERROR no_such_sensor key=TZZZ"},
        {"PROFILE SET quiet 0 curve TC0P 80:0,40:100", "ERROR invalid_curve detail=points"},
        {"PROFILE SET quiet 0 curve TC0P 40:0,80:100 fast=1", "ERROR invalid_curve detail=option"},
        {"PROFILE POWER ac=quiet battery=none", " ac=quiet battery=none"},
        {"PROFILE POWER battery=night", " battery=night"},
        {"PROFILE POWER", "ERROR invalid_profile_request"},
        {"PROFILE POWER ac=a ac=b", "ERROR invalid_profile_request"},
        {"PROFILE POWER dc=quiet", "ERROR invalid_profile_request"},
        {"PROFILE POWER ac=../x", "ERROR invalid_profile_name"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(judged(each.words), each.expected) << each.words;
    }
    // SET has to know the fans and so fails without the SMC, while LIST is judged without asking
    // for them.
    EXPECT_EQ(judged("PROFILE SET quiet 0 40", /*smc=*/false), "ERROR smc_unavailable");
    EXPECT_EQ(judged("PROFILE LIST", /*smc=*/false), "");
}

// One setting of each kind, for the round trip through the file and as valid content for the tests
// of unusable files. ac stays unset, so an absent name is covered as well.
ProfileStore everyKind() {
    ProfileStore store;
    Profile& mixed = store.profiles["mixed"];
    // The fraction shows that shares are not rounded to whole percent when saved.
    mixed.fans[0] = {ProfileSetting::Kind::share, 37.5, {}};
    mixed.fans[1] = {ProfileSetting::Kind::rpm, 2400, {}};
    // Hysteresis 3 and limit 90 differ from the 4 and 95 used elsewhere in these tests, so a value
    // dropped in the file and filled in again by a default would be noticed.
    mixed.fans[2] = {ProfileSetting::Kind::curve, 0,
                     Curve{{"TC0P", "TG0P"}, {{40, 0}, {85.5, 100}}, 3, 90, 45}};
    // A setting left at its defaults means automatic control.
    mixed.fans[3] = {};
    store.profiles["quiet"].fans[0] = {ProfileSetting::Kind::share, 20, {}};
    store.boot = "quiet";
    store.battery = "mixed";
    return store;
}

TEST(ProfilesFile, KeepsEveryKindOfSettingAndTheNamedProfiles) {
    ProfileStore store = everyKind();
    // Set only for the encoding and cleared before the comparison: had it been written, the
    // decoded store would still hold "quiet" and differ.
    store.active = "quiet";  // not saved
    auto decoded = decodeProfiles(encodeProfiles(store));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    store.active.reset();
    EXPECT_EQ(decoded.value(), store);

    TempDir dir;
    // The "support" directory does not exist yet, so saving has to create it.
    const std::string path = dir.file("support/profiles.json");
    ASSERT_TRUE(saveProfiles(path, store).ok());
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const LoadedProfiles loaded = loadProfiles(path, 0);
    EXPECT_FALSE(loaded.problem) << *loaded.problem;
    EXPECT_EQ(loaded.store, store);
}

TEST(ProfilesFile, RefusesContentOfTheWrongShape) {
    // The brackets balance, so the text is well-formed JSON and only its depth can be the reason
    // for refusing it.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // The reason names the first check that fails: a text lacking both version and profiles
    // reports the version. Errors inside a profile carry its name. A curve of the wrong type is
    // just "curve", while a string the curve parser refuses adds that parser's own error in
    // brackets. "boot" must name a profile that is in the file.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"", "not JSON"},
        {R"({"version": 1, "profiles": {"a": {"fans": [)", "not JSON"},  // truncated
        {deep, "nested too deeply"},
        {R"({"a": ")" + std::string(100, '[') + R"("})",
         "bad content: version"},  // brackets in a string
        {"[]", "bad content: version"},
        {R"({"version": 2, "profiles": {}})", "bad content: version"},
        {R"({"version": "1", "profiles": {}})", "bad content: version"},
        {R"({"version": 1})", "bad content: profiles"},
        {R"({"version": 1, "profiles": []})", "bad content: profiles"},
        {R"({"version": 1, "profiles": {"../etc": {"fans": []}}})", "bad content: profile name"},
        {R"({"version": 1, "profiles": {"a": {"fans": {}}}})", "bad content: profile a: fans"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": "0", "share": 1}]}}})",
         "bad content: profile a: fan"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 64, "share": 1}]}}})",
         "bad content: profile a: fan"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "share": 1}, {"fan": 0, "auto": true}]}}})",
         "bad content: profile a: fan"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "share": 101}]}}})",
         "bad content: profile a: share"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "share": "40"}]}}})",
         "bad content: profile a: share"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "rpm": 1e9}]}}})",
         "bad content: profile a: rpm"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "auto": false}]}}})",
         "bad content: profile a: auto"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "share": 1, "rpm": 1}]}}})",
         "bad content: profile a: a fan needs one of share, rpm, curve, auto"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "curve": "TC0P 80:0"}]}}})",
         "bad content: profile a: curve (ERROR invalid_curve detail=points)"},
        {R"({"version": 1, "profiles": {"a": {"fans": [{"fan": 0, "curve": ["TC0P"]}]}}})",
         "bad content: profile a: curve"},
        {R"({"version": 1, "boot": "b", "profiles": {"a": {"fans": []}}})", "bad content: boot"},
        {R"({"version": 1, "ac": 3, "profiles": {}})", "bad content: ac"},
    };
    for (const auto& each : cases) {
        auto decoded = decodeProfiles(each.text);
        // The texts run up to 10000 characters, so a failure prints only the first 80.
        ASSERT_FALSE(decoded.ok()) << each.text.substr(0, 80);
        EXPECT_EQ(decoded.error(), each.why) << each.text.substr(0, 80);
    }
    // The loop runs up to and including kMostProfiles and so writes one profile too many: p0, p1
    // and so on, each valid by itself, leaving the count as the only thing wrong.
    std::string many = R"({"version": 1, "profiles": {)";
    for (size_t i = 0; i <= kMostProfiles; ++i) {
        many += (i ? "," : "") + std::string("\"p") + std::to_string(i) + R"(": {"fans": []})";
    }
    EXPECT_FALSE(decodeProfiles(many + "}}").ok());
}

// A file that cannot be used is renamed aside, whatever is wrong with it, and
// the daemon keeps no profiles; none there is no problem at all.
TEST(ProfilesFile, PutsAnUnusableFileAsideAndKeepsNoProfiles) {
    // Valid content, so that the cases for mode and link can be refused only for what the file is,
    // not for what it says.
    const std::string good = encodeProfiles(everyKind());
    const struct {
        const char* name;
        std::function<void(const std::string& path)> make;
        const char* why;
    } cases[] = {
        {"corrupt", [](const std::string& p) { writeText(p, "\x01\xff{{not json"); }, "not JSON"},
        {"truncated", [&](const std::string& p) { writeText(p, good.substr(0, good.size() / 2)); },
         "not JSON"},
        {"huge",
         [](const std::string& p) { writeText(p, std::string(kLargestProfilesFile + 1, ' ')); },
         "larger than 1 MiB"},
        {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0700); },
         "not a regular file"},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
        {"writable by others",
         [&](const std::string& p) {
             writeText(p, good);
             ::chmod(p.c_str(), 0666);
         },
         "not owned by root or writable by others"},
        {"a link",
         [&](const std::string& p) {
             // The target is a regular file with good content, so the refusal shows that the link
             // is not followed when opening.
             writeText(p + ".target", good);
             ::symlink((p + ".target").c_str(), p.c_str());
         },
         "unreadable: open"},
    };
    for (const auto& each : cases) {
        // A new directory for each case, so that a file put aside by one cannot be met by the
        // next.
        TempDir dir;
        const std::string path = dir.file("profiles.json");
        each.make(path);
        // The time is passed in, in seconds since 1970, and becomes the date in the ".bad-" name.
        // The check stops at the "T", leaving the time of day open.
        const LoadedProfiles loaded = loadProfiles(path, 1'797'000'000);
        // An ASSERT, because the lines below read the problem's text.
        ASSERT_TRUE(loaded.problem) << each.name;
        EXPECT_NE(loaded.problem->find(each.why), std::string::npos) << *loaded.problem;
        EXPECT_NE(loaded.problem->find("kept as " + path + ".bad-20261211T"), std::string::npos)
            << *loaded.problem;
        EXPECT_TRUE(loaded.store.profiles.empty()) << each.name;
        // symlink_status looks at the name itself. A plain exists() follows links and would call a
        // link to nothing absent although it still stood there.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << each.name;
    }
    TempDir dir;
    const LoadedProfiles none = loadProfiles(dir.file("profiles.json"), 0);
    EXPECT_FALSE(none.problem);
    EXPECT_TRUE(none.store.profiles.empty());
}

TEST(ProfilePlan, AppliesWhatTheMachineHasAndSaysWhatItSkipped) {
    Profile profile;
    profile.fans[0] = {ProfileSetting::Kind::share, 40, {}};
    profile.fans[1] = {ProfileSetting::Kind::curve, 0,
                       Curve{{"TC0P", "TZZZ"}, {{40, 0}, {80, 100}}, 4, 95, std::nullopt}};
    profile.fans[2] = {ProfileSetting::Kind::curve, 0,
                       Curve{{"TYYY"}, {{40, 0}, {80, 100}}, 4, 95, std::nullopt}};
    profile.fans[3] = {};
    profile.fans[5] = {ProfileSetting::Kind::rpm, 3000, {}};
    // The machine has fans 0 to 3 but no fan 5, and neither TZZZ nor TYYY. Fan 1 keeps its curve
    // on the one sensor left, while fan 2 loses its only sensor and is left out whole.
    const ProfilePlan plan = planProfile(profile, fansNumbered({0, 1, 2, 3}), {"TC0P", "TG0P"});
    ASSERT_EQ(plan.sets.size(), 1u);
    EXPECT_EQ(plan.sets[0].fan, 0);
    EXPECT_EQ(plan.sets[0].percent, 40);
    ASSERT_EQ(plan.curves.count(1), 1u);
    EXPECT_EQ(plan.curves.at(1).sensors, std::vector<std::string>{"TC0P"});
    EXPECT_EQ(plan.automatic, std::set<int>{3});
    // One share, one curve and one automatic fan: 1 + 1 + 1 = 3. A fan running on fewer sensors
    // still counts as applied.
    EXPECT_EQ(plan.applied(), 3u);
    // Fan 1 costs only a sensor entry, fan 2 both its sensor and itself, and fan 5 just itself, as
    // the machine does not have it.
    EXPECT_EQ(plan.skippedList(), "sensor:TZZZ,sensor:TYYY,fan2,fan5");

    // The last argument narrows the plan to the fans it names: fan 0 is present and has a share,
    // yet gets no set because only fan 3 was asked for.
    const ProfilePlan some =
        planProfile(profile, fansNumbered({0, 1, 2, 3}), {"TC0P"}, std::set<int>{3});
    EXPECT_TRUE(some.sets.empty());
    EXPECT_EQ(some.automatic, std::set<int>{3});
}

}  // namespace
}  // namespace fanhelper
