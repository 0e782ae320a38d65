// Feeds arbitrary request bytes through the steps the daemon applies before
// any command runs: lossy UTF-8 decoding, tokenising, the PERF ON id list,
// the SET percentage and the words of CURVE. The SMC commands and PERF ON
// itself are never reached: the latter would renice real processes of the
// fuzzing machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/curves/curve.h"
#include "daemon/server/request_parsing.h"
#include "platform/text.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::vector<fanhelper::Fan> twoFans() {
    fanhelper::Fan first;
    first.index = 0;
    fanhelper::Fan second;
    second.index = 1;
    return {first, second};
}

fanhelper::Result<std::vector<std::string>, std::string> sensorKeys() {
    return std::vector<std::string>{"TC0P", "TG0P", "Tp01", "TCMb"};
}

// What follows "<name>=" in `word`.
std::string valueOf(const std::string& word) {
    return word.substr(word.find('=') + 1);
}

// An accepted curve keeps the rules its words are judged by, and the words
// of its reply, given again, give the same curve.
void checkCurve(const std::vector<std::string>& request) {
    if (request.empty() || request[0] != "CURVE") {
        return;
    }
    auto judged = fanhelper::judgeCurve(request, twoFans(), sensorKeys);
    if (!judged) {
        require(judged.error().rfind("ERROR ", 0) == 0);
        return;
    }
    const fanhelper::Curve& curve = judged.value().curve;
    require(!curve.sensors.empty() && curve.sensors.size() <= 8);
    require(curve.points.size() >= 2 && curve.points.size() <= 8);
    for (size_t i = 0; i < curve.points.size(); ++i) {
        require(curve.points[i].percent >= 0 && curve.points[i].percent <= 100);
        require(i == 0 || (curve.points[i].celsius > curve.points[i - 1].celsius &&
                           curve.points[i].percent >= curve.points[i - 1].percent));
    }
    require(curve.hysteresis >= 0 && curve.hysteresis <= 20);
    require(curve.limit >= 50 && curve.limit <= 110);
    const std::vector<std::string> shown = fanhelper::tokenize(fanhelper::describeCurve(curve));
    require(shown.size() == 4);
    auto again = fanhelper::judgeCurve(
        {"CURVE", request[1], valueOf(shown[0]), valueOf(shown[1]), shown[2], shown[3]}, twoFans(),
        sensorKeys);
    require(again && again.value().curve == curve && again.value().fan == judged.value().fan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string request =
        fanhelper::decodeUtf8Lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    require(fanhelper::isValidUtf8(request));

    const std::vector<std::string> tokens = fanhelper::tokenize(request);
    for (const std::string& token : tokens) {
        require(!token.empty());
        require(token.find(' ') == std::string::npos);
        require(token.find('\t') == std::string::npos);
        // A line feed survives inside a word only as the second half of CR LF.
        for (size_t at = token.find('\n'); at != std::string::npos; at = token.find('\n', at + 1)) {
            require(at > 0 && token[at - 1] == '\r');
        }
        (void)fanhelper::parsePercent(token);
    }

    std::vector<std::string> perf = {"PERF", "ON"};
    perf.insert(perf.end(), tokens.begin(), tokens.end());
    const std::vector<int32_t> pids = fanhelper::parsePidList(perf);
    if (perf.size() >= 3) {
        size_t pieces = 1;
        for (char c : perf[2]) {
            pieces += c == ',' ? 1 : 0;
        }
        require(pids.size() <= pieces);
    } else {
        require(pids.empty());
    }
    checkCurve(tokens);
    return 0;
}
