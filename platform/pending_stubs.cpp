// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include <cstdio>

#include "platform/print_error.h"

namespace fanhelper {
void printError(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}
void printLine(std::string_view line) {
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
}
}  // namespace fanhelper
