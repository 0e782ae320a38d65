/*
 * Reads a file into a string through its stream buffer, keeping a file that will not open distinct
 * from an empty one.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

namespace fanhelper::testing {

std::optional<std::string> readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream contents;
    // An empty file sets failbit on contents, yet str() still gives "".
    contents << in.rdbuf();
    return contents.str();
}

}  // namespace fanhelper::testing
