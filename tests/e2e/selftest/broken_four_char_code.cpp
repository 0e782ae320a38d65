// Linked with --wrap in place of fanhelper::fourCharCode: the code of "F0Md"
// comes out one too high, every other text as the real function gives it.
#include <cstdint>
#include <string_view>

extern "C" uint32_t FOUR_CHAR_CODE_REAL(std::string_view text);

extern "C" uint32_t FOUR_CHAR_CODE_WRAPPER(std::string_view text) {
    const uint32_t code = FOUR_CHAR_CODE_REAL(text);
    return text == "F0Md" ? code + 1 : code;
}
