#include "platform/print_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

off_t sizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

// Runs in a child so that the test process's own streams stay untouched.
// Exit codes tell the parent which expectation failed inside the child.
[[noreturn]] void childWritingLines(const std::string& out, const std::string& err) {
    int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (outFd < 0 || errFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 ||
        ::dup2(errFd, STDERR_FILENO) < 0) {
        ::_exit(10);
    }
    // A file on standard output is fully buffered, as in the real tool.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    printLine("OK first");
    printError("ERROR second");
    // Standard error already holds the line; standard output still nothing.
    if (sizeOf(err) != static_cast<off_t>(sizeof "ERROR second\n" - 1)) {
        ::_exit(11);
    }
    if (sizeOf(out) != 0) {
        ::_exit(12);
    }
    std::exit(0);  // flushes standard output
}

TEST(PrintError, WritesStandardErrorAtOnceAndStandardOutputInOrderThroughItsBuffer) {
    testing::TempDir dir;
    const std::string out = dir.file("out");
    const std::string err = dir.file("err");
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        childWritingLines(out, err);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: standard error not written at once, "
                                         "12: standard output not buffered";
    EXPECT_EQ(dir.read("err"), "ERROR second\n");
    EXPECT_EQ(dir.read("out"), "OK first\nERROR second\n");
}

}  // namespace
}  // namespace fanhelper
