#include "install/app_bundle_ids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {
namespace {

TEST(IsBundleIdentifier, LettersDigitsHyphensAndPeriodsBetweenParts) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"com.example.FanApp", true},
        {"com.example.fan-app2", true},
        {"FanApp", true},         // one part is enough
        {"3com.x", true},         // a digit may come first
        {"com.example.", false},  // empty last part
        {".com.example", false},  // empty first part
        {"com..example", false},  // empty part between
        {"", false},
        {"-com.example", false},   // an option where the value is missing
        {"--allowed-uid", false},  // ...such as this one
        {"com.example.Fan App", false},
        {"com.example_app", false},  // underscore
        {"com.exämple", false},      // letters are ASCII only
        {"com/example", false},
        {"com.example<x>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isBundleIdentifier(c.text), c.valid);
    }
}

TEST(AppBundleIdsFromArguments, EveryOccurrenceInOrderOrNothingForOneThatIsWrong) {
    using Ids = std::optional<std::vector<std::string>>;
    const struct {
        std::vector<std::string> arguments;
        Ids ids;
    } cases[] = {
        {{"--install-daemon", "--allowed-uid", "501"}, std::vector<std::string>{}},
        {{"--install-daemon", "--app-bundle-id", "com.a.App", "--allowed-uid", "501"},
         std::vector<std::string>{"com.a.App"}},
        {{"--print-daemon-plist", "--app-bundle-id", "com.a.App", "--app-bundle-id", "com.a.B"},
         std::vector<std::string>{"com.a.App", "com.a.B"}},
        // The option as the last argument, a value that is no identifier, and
        // an option taken for the missing value: each spoils the whole list.
        {{"--install-daemon", "--allowed-uid", "501", "--app-bundle-id"}, std::nullopt},
        {{"--install-daemon", "--app-bundle-id", "com.a.App", "--app-bundle-id", "a b"},
         std::nullopt},
        {{"--install-daemon", "--app-bundle-id", "--allowed-uid", "501"}, std::nullopt},
        // The joined form is not the option.
        {{"--install-daemon", "--app-bundle-id=com.a.App"}, std::vector<std::string>{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(appBundleIdsFromArguments(c.arguments), c.ids);
    }
}

}  // namespace
}  // namespace fanhelper
