#include "platform/print_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace fanhelper {

void printError(std::string_view message) {
    // Standard error gets the whole line in one unbuffered write, so a line
    // never interleaves with another process's output in a shared log.
    std::string line(message);
    line += '\n';
    while (::write(STDERR_FILENO, line.data(), line.size()) < 0 && errno == EINTR) {
    }
    printLine(message);
}

void printLine(std::string_view line) {
    // Through stdio, like every result line, so the order of buffered
    // standard output stays the order of the calls.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace fanhelper
