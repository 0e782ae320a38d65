#include "platform/print_error.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace fanhelper {

void printError(std::string_view message) {
    printDiagnostic(message);
    printLine(message);
}

void printDiagnostic(std::string_view line) {
    // Standard error gets the whole line in one unbuffered write, so a line
    // never interleaves with another process's output in a shared log.
    std::string text(line);
    text += '\n';
    while (::write(STDERR_FILENO, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

void printLine(std::string_view line) {
    // Through stdio, like every result line, so the order of buffered
    // standard output stays the order of the calls.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace fanhelper
