#include "daemon/fan_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {
namespace {

std::vector<Fan> twoFans() {
    Fan first;
    first.index = 0;
    Fan second;
    second.index = 1;
    return {first, second};
}

FanCommand set(std::optional<int> fan = std::nullopt) {
    FanCommand command;
    command.kind = FanCommand::Kind::set;
    command.set.percent = 50;
    command.set.fan = fan;
    command.fans = twoFans();
    return command;
}

FanCommand automatic() {
    FanCommand command;
    command.kind = FanCommand::Kind::automatic;
    command.fans = twoFans();
    return command;
}

FanCommand automaticFan(int fan) {
    FanCommand command;
    command.kind = FanCommand::Kind::automaticFan;
    command.fan = fan;
    command.fans = twoFans();
    return command;
}

TEST(FanController, EachCommandCoversItsFans) {
    EXPECT_EQ(coveredFans(set()), (std::set<int>{0, 1}));
    EXPECT_EQ(coveredFans(automatic()), (std::set<int>{0, 1}));
    EXPECT_EQ(coveredFans(set(1)), (std::set<int>{1}));
    EXPECT_EQ(coveredFans(automaticFan(0)), (std::set<int>{0}));
}

TEST(FanController, ANewerCommandSupersedesTheWaitingOnesItCoversWhole) {
    struct Case {
        const char* what;
        std::vector<FanCommand> waiting;
        FanCommand newer;
        std::vector<uint64_t> superseded;  // requesters, in arrival order
        std::vector<uint64_t> left;
    };
    const Case cases[] = {
        {"SET covers everything", {set(0), automaticFan(1)}, set(), {1, 2}, {3}},
        {"AUTO covers a SET", {set()}, automatic(), {1}, {2}},
        {"one fan covers the same fan", {set(0), set(1)}, automaticFan(0), {1}, {2, 3}},
        {"one fan does not cover every fan", {set(), automaticFan(0)}, set(1), {}, {1, 2, 3}},
        {"nothing waits", {}, set(), {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FanController controller;
        uint64_t requester = 0;
        for (const FanCommand& waiting : c.waiting) {
            EXPECT_TRUE(controller.submit(++requester, waiting).empty());
        }
        std::vector<uint64_t> superseded;
        for (const FanJob& job : controller.submit(++requester, c.newer)) {
            superseded.push_back(job.requester);
        }
        EXPECT_EQ(superseded, c.superseded);
        std::vector<uint64_t> left;
        while (auto next = controller.takeNext()) {
            left.push_back(next->requester);
        }
        EXPECT_EQ(left, c.left);
    }
}

TEST(FanController, AStopTakesEveryWaitingCommand) {
    FanController controller;
    (void)controller.submit(1, set(0));
    (void)controller.submit(2, set(1));
    EXPECT_EQ(controller.takeAll().size(), 2u);
    EXPECT_EQ(controller.waiting(), 0u);
    EXPECT_FALSE(controller.takeNext());
}

}  // namespace
}  // namespace fanhelper
