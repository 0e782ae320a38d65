#include "daemon/following.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {
namespace {

// Fan 1's target 3000 rpm is written at 100 s; its range is 3000 rpm, so
// near is within 300 rpm. Each row is a run of looks 5 s apart (from 105 s),
// each the speed read then (nothing: unreadable), and the changes they make.
TEST(Following, AFanIsNotFollowingOnlyWhenNotNearItsTargetTwentySecondsAfterTheWrite) {
    const struct {
        const char* name;
        std::vector<std::optional<double>> speeds;
        std::vector<FollowingChange> changes;  // at the looks, in order
        bool followingAtTheEnd;
    } cases[] = {
        {"near from the start", {2800, 3000, 3100, 3000, 3300}, {}, true},
        // Judged at the look 20 s after the write, never at the three before.
        {"never near", {1000, 1000, 1000, 1000}, {{1, false, 3000, 1000}}, false},
        {"slow but there in time", {1200, 1800, 2400, 2750}, {}, true},
        {"just outside the band", {2699, 2699, 2699, 2699}, {{1, false, 3000, 2699}}, false},
        {"follows again",
         {1000, 1000, 1000, 1000, 1000, 2900},
         {{1, false, 3000, 1000}, {1, true, 3000, 2900}},
         true},
        {"an unreadable speed decides nothing",
         {1000, 1000, 1000, std::nullopt, 1000},
         {{1, false, 3000, 1000}},
         false},
        {"overshooting within the band", {3300, 3300, 3300, 3300}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FollowingWatcher watcher;
        watcher.written({{1, 3000}}, 100);
        std::vector<FollowingChange> changes;
        double now = 100;
        for (const std::optional<double>& speed : c.speeds) {
            now += 5;
            EXPECT_EQ(watcher.needsRange(1), now == 105);
            auto more = watcher.looked(
                {{1, speed, now == 105 ? std::optional<double>(3000) : std::nullopt}}, now);
            changes.insert(changes.end(), more.begin(), more.end());
        }
        EXPECT_EQ(changes, c.changes);
        EXPECT_EQ(watcher.notFollowing().count(1), c.followingAtTheEnd ? 0u : 1u);
    }
}

TEST(Following, ANewTargetStartsTheGraceAgainAndALetGoFanIsForgotten) {
    FollowingWatcher watcher;
    watcher.written({{0, 2000}, {1, 3000}}, 0);
    EXPECT_TRUE(watcher.looked({{0, 1000, 1000}, {1, 1000, 3000}}, 10).empty());
    EXPECT_EQ(watcher.looked({{0, 1000, std::nullopt}, {1, 1000, std::nullopt}}, 20),
              (std::vector<FollowingChange>{{0, false, 2000, 1000}, {1, false, 3000, 1000}}));
    // Written again at 22 s: still not following until judged anew, which
    // cannot be before 42 s unless it comes near.
    watcher.written({{1, 1200}}, 22);
    EXPECT_TRUE(watcher.needsRange(1));
    EXPECT_TRUE(watcher.looked({{1, 3000, 3000}}, 25).empty());
    EXPECT_EQ(watcher.notFollowing(), (std::set<int>{0, 1}));
    EXPECT_TRUE(watcher.looked({{1, 3000, std::nullopt}}, 41.9).empty());
    EXPECT_EQ(watcher.looked({{1, 1300, std::nullopt}}, 42),
              (std::vector<FollowingChange>{{1, true, 1200, 1300}}));
    // A range never read leaves the fan unjudged.
    watcher.written({{2, 2000}}, 0);
    EXPECT_TRUE(watcher.looked({{2, 0, std::nullopt}}, 60).empty());
    watcher.keepOnly({1, 2});
    EXPECT_TRUE(watcher.notFollowing().empty());
}

}  // namespace
}  // namespace fanhelper
