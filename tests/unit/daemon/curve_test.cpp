/*
 * Checks how a CURVE request is judged, which fans an accepted curve covers, and what share of
 * power it demands at a temperature. Request text is tokenized and passed to judgeCurve with a fan
 * list and a callback that supplies the sensor keys. The outcome is either a refusal or a curve,
 * which curveAccepted turns into the reply and coveredFans into a set of indices. The demand tests
 * skip the parsing and fill in a Curve directly.
 */
#include "daemon/curves/curve.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/server/request_parsing.h"

namespace fanhelper {
namespace {

// Only the index is set, the rest of each Fan keeps its defaults. The indices need not be
// contiguous, which the coverage test relies on with 0 and 2.
std::vector<Fan> fansNumbered(std::vector<int> indices) {
    std::vector<Fan> fans;
    for (int index : indices) {
        Fan fan;
        fan.index = index;
        fans.push_back(fan);
    }
    return fans;
}

/// The reply CURVE gets: the refusal, or the accepted line.
struct Judged {
    std::string reply;
    // Stays false when judging ends before it needs the key table, so a test can tell an early
    // refusal from one that came after the lookup.
    bool keysAsked = false;
};

// The default table holds four keys, so a well-formed name outside it, such as TX9Z, is refused as
// no_such_sensor. Passing a string instead of a list makes the lookup itself fail with that reply.
Judged judge(const std::string& request, const std::vector<Fan>& fans,
             Result<std::vector<std::string>, std::string> keys = std::vector<std::string>{
                 "TA0P", "TC0P", "TG0P", "Tp0D"}) {
    Judged judged;
    // The callback captures by reference, so keysAsked records whether judgeCurve really called
    // it, not merely that a table was on offer.
    auto result = judgeCurve(tokenize(request), fans, [&] {
        judged.keysAsked = true;
        return keys;
    });
    judged.reply = result ? curveAccepted(result.value()) : result.error();
    return judged;
}

// Most refused requests are wrong in one place; those wrong in several pin the order, as the reply
// must name the earliest stage. "CURVE 0 TC0P,TX9Z,TY9Z nope" has two unknown keys and bad points,
// yet only TX9Z is reported.
TEST(JudgeCurve, RefusesInOrderTheFanTheSensorsThePointsThenTheOptions) {
    const std::vector<Fan> twoFans = fansNumbered({0, 1});
    struct Case {
        std::string request;
        std::string reply;
    };
    // Several bounds are tested from both sides: hysteresis takes 0 and 20 but not -0.5 or 21,
    // limit takes 50 and 110 but not 49.9 or 111, and auto-below takes 15 but not 14.9. Nine
    // sensors are refused for the list itself, though none of them is in the table. Options are
    // judged in the order written, but auto-below is compared with the final limit: 70 would pass
    // under the default 95 and fails once limit=60 follows.
    const Case cases[] = {
        // The fan first, whatever follows.
        {"CURVE", "ERROR invalid_fan"},
        {"CURVE x nope 1", "ERROR invalid_fan"},
        {"CURVE 1.0 TC0P 40:0,80:100", "ERROR invalid_fan"},
        {"CURVE ALL TC0P 40:0,80:100", "ERROR invalid_fan"},
        {"CURVE 2 nope nope", "ERROR no_such_fan fan=2"},
        {"CURVE -1 TC0P 40:0,80:100", "ERROR no_such_fan fan=-1"},
        // Then the sensors: a bad list, then the first key the machine lacks.
        {"CURVE 0", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0P,,TG0P 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0P, 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 ,TC0P 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0PX 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0P,TC0P 40:0,80:100", "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TA01,TA02,TA03,TA04,TA05,TA06,TA07,TA08,TA09 40:0,80:100",
         "ERROR invalid_curve detail=sensors"},
        {"CURVE 0 TC0P,TX9Z,TY9Z nope", "ERROR no_such_sensor key=TX9Z"},
        {"CURVE 0 F0Ac 40:0,80:100", "ERROR no_such_sensor key=F0Ac"},
        // Then the points.
        {"CURVE 0 TC0P", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0,80:100,", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0,40:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 50:0,40:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:50,80:40", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:-1,80:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0,80:101", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40,80:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0:1,80:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0,nan:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 40:0,inf:100", "ERROR invalid_curve detail=points"},
        {"CURVE 0 TC0P 1:0,2:0,3:0,4:0,5:0,6:0,7:0,8:0,9:0", "ERROR invalid_curve detail=points"},
        // Then the options, each in its turn.
        {"CURVE 0 TC0P 40:0,80:100 hysteresis=21 limit=20",
         "ERROR invalid_curve detail=hysteresis"},
        {"CURVE 0 TC0P 40:0,80:100 hysteresis=-0.5", "ERROR invalid_curve detail=hysteresis"},
        {"CURVE 0 TC0P 40:0,80:100 hysteresis=", "ERROR invalid_curve detail=hysteresis"},
        {"CURVE 0 TC0P 40:0,80:100 limit=49.9", "ERROR invalid_curve detail=limit"},
        {"CURVE 0 TC0P 40:0,80:100 limit=111", "ERROR invalid_curve detail=limit"},
        {"CURVE 0 TC0P 40:0,80:100 limit=hot hysteresis=99", "ERROR invalid_curve detail=limit"},
        {"CURVE 0 TC0P 40:0,80:100 speed=3", "ERROR invalid_curve detail=option"},
        {"CURVE 0 TC0P 40:0,80:100 hysteresis", "ERROR invalid_curve detail=option"},
        {"CURVE 0 TC0P 40:0,80:100 limit=90 limit=91", "ERROR invalid_curve detail=option"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=14.9", "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=", "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=nan", "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=1 hysteresis=99",
         "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 hysteresis=99 auto-below=1",
         "ERROR invalid_curve detail=hysteresis"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=40 auto-below=41",
         "ERROR invalid_curve detail=option"},
        {"CURVE 0 TC0P 40:0,80:100 AUTO-BELOW=40", "ERROR invalid_curve detail=option"},
        // Auto-below lies under the limit, whichever came first.
        {"CURVE 0 TC0P 40:0,80:100 auto-below=95", "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=70 limit=60",
         "ERROR invalid_curve detail=auto_below"},
        {"CURVE 0 TC0P 40:0,80:100 limit=60 auto-below=70",
         "ERROR invalid_curve detail=auto_below"},
        // Accepted, numbers as the shortest decimal.
        {"CURVE all TC0P,TG0P 40:0,80:100",
         "OK curve fan=all sensors=TC0P,TG0P points=40:0,80:100 hysteresis=4 limit=95"},
        {"CURVE +1 Tp0D 35.50:10,6e1:55.5,0x50:100 limit=90 hysteresis=0",
         "OK curve fan=1 sensors=Tp0D points=35.5:10,60:55.5,80:100 hysteresis=0 limit=90"},
        {"CURVE 0 TC0P -0:-0,80:100 hysteresis=20 limit=110",
         "OK curve fan=0 sensors=TC0P points=0:0,80:100 hysteresis=20 limit=110"},
        {"CURVE 0 TC0P 40:0,50:100 limit=50",
         "OK curve fan=0 sensors=TC0P points=40:0,50:100 hysteresis=4 limit=50"},
        // Auto-below comes last, and only when given.
        {"CURVE all TC0P 40:0,80:100 auto-below=45.50 hysteresis=2",
         "OK curve fan=all sensors=TC0P points=40:0,80:100 hysteresis=2 limit=95 "
         "auto-below=45.5"},
        {"CURVE 0 TC0P 40:0,80:100 auto-below=15 limit=50",
         "OK curve fan=0 sensors=TC0P points=40:0,80:100 hysteresis=4 limit=50 auto-below=15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(judge(c.request, twoFans).reply, c.reply);
    }
}

// A word that is no fan is refused even without fans; a valid index or "all" then gives no_fan
// rather than no_such_fan.
TEST(JudgeCurve, AMachineWithoutFansOrWithoutAKeyTableRefusesInItsTurn) {
    EXPECT_EQ(judge("CURVE x TC0P 40:0,80:100", {}).reply, "ERROR invalid_fan");
    EXPECT_EQ(judge("CURVE all TC0P 40:0,80:100", {}).reply, "ERROR no_fan");
    EXPECT_EQ(judge("CURVE 0 TC0P 40:0,80:100", {}).reply, "ERROR no_fan");
    // The key table is asked only for a list that could name sensors, and
    // its refusal stands where the sensors are judged.
    const std::string failed = "ERROR sensor_scan_failed detail=smc_result_0x85";
    const std::vector<Fan> oneFan = fansNumbered({0});
    // Fan 1 does not exist here, so judging stops before the sensors and the failing lookup goes
    // unnoticed.
    EXPECT_FALSE(judge("CURVE 1 TC0P 40:0,80:100", oneFan, failed).keysAsked);
    EXPECT_FALSE(judge("CURVE 0 TC0P,,x 40:0,80:100", oneFan, failed).keysAsked);
    // The points are bad too, but the lookup comes first, so its error is passed on word for word.
    const Judged walked = judge("CURVE 0 TC0P nope", oneFan, failed);
    EXPECT_TRUE(walked.keysAsked);
    EXPECT_EQ(walked.reply, failed);
}

// "all" must yield the indices the machine reports, here 0 and 2, not a count from zero.
TEST(JudgeCurve, CoversItsFanOrEveryFan) {
    const std::vector<Fan> fans = fansNumbered({0, 2});
    auto covers = [&](const std::string& request) {
        auto judged =
            judgeCurve(tokenize(request), fans, [] { return std::vector<std::string>{"TC0P"}; });
        // A refused request gives an empty set, so it fails the comparison instead of reading a
        // value that is not there.
        return judged ? coveredFans(judged.value()) : std::set<int>{};
    };
    EXPECT_EQ(covers("CURVE all TC0P 40:0,80:100"), (std::set<int>{0, 2}));
    EXPECT_EQ(covers("CURVE 2 TC0P 40:0,80:100"), (std::set<int>{2}));
}

// Between two points the demand is linear: 50 degrees is halfway from 40:10 to 60:50 and gives 30,
// and 85 is halfway from 80:50 to 90:80 and gives 65. Below the first point it stays at 10, and
// past the last at 80 up to 94.9; at 95 the limit overrides the points with 100.
TEST(CurveDemand, InterpolatesBetweenThePointsIsFlatOutsideAndFullAtTheLimit) {
    Curve curve;
    curve.points = {{40, 10}, {60, 50}, {80, 50}, {90, 80}};
    curve.limit = 95;
    const struct {
        double celsius;
        double demand;
    } cases[] = {
        {15, 10}, {40, 10}, {50, 30},   {59.5, 49}, {60, 50},   {70, 50},
        {85, 65}, {90, 80}, {94.9, 80}, {95, 100},  {125, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_DOUBLE_EQ(curveDemand(curve, c.celsius), c.demand);
    }
    // A limit below the last point cuts the curve short.
    curve.limit = 50;
    // One degree under the lowered limit the line still applies, 10 + 9 * 2 = 28; at 50 the limit
    // wins over the 30 the points would give.
    EXPECT_DOUBLE_EQ(curveDemand(curve, 49), 28);
    EXPECT_DOUBLE_EQ(curveDemand(curve, 50), 100);
}

}  // namespace
}  // namespace fanhelper
