// Feeds arbitrary request bytes through the steps the daemon applies before
// any command runs: lossy UTF-8 decoding, tokenising, the PERF ON id list and
// the SET percentage. The SMC commands and PERF ON itself are never reached:
// the latter would renice real processes of the fuzzing machine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/request_parsing.h"
#include "platform/text.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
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
    return 0;
}
