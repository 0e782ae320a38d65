/*
 * Runs programs in child processes with a controlled environment, either to completion with their
 * output captured or in the background with output going to files. Both ways build the arguments
 * and environment before the fork; the child then wires up descriptors 0 to 2 and ends in
 * execInChild. runProcess feeds and drains the pipes in one poll loop under a deadline.
 * BackgroundProcess is watched by polling its files and its exit, and reaped_ records that its pid
 * has been collected and must not be used again.
 */
#include "tests/support/process_runner.h"

#include "tests/support/file_text.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fanhelper::testing {
namespace {

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Drops the inherited settings before the caller's entries are applied; the other way
        // round, the TARNWICK_ entries in options.env would be lost too.
        if (entry.rfind("TARNWICK_", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    overrideEnvironment(env, options.env);
    return env;
}

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// what execve takes as the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (std::string& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

[[noreturn]] void execChild(const std::string& path, std::vector<std::string> argv,
                            std::vector<std::string> env, const ProcessOptions& options) {
    execInChild(path, std::move(argv), std::move(env), options.workingDirectory, options.uid);
}

}  // namespace

void overrideEnvironment(std::vector<std::string>& env, const std::vector<std::string>& entries) {
    for (const std::string& entry : entries) {
        const size_t equals = entry.find('=');
        // The "=" belongs to the prefix so that setting PATH leaves a variable such as PATHEXT
        // alone. An entry without "=" removes the variable of that name and is then added as it
        // stands. When `entries` repeats a name, the last one wins.
        std::string prefix =
            equals == std::string::npos ? entry + "=" : entry.substr(0, equals + 1);
        std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
        env.push_back(entry);
    }
}

void execInChild(const std::string& path, std::vector<std::string> argv,
                 std::vector<std::string> env, const std::string& workingDirectory,
                 std::optional<uid_t> uid) {
    // Ignored signals and the blocked mask pass through execve, so without these resets the
    // program would inherit whatever the test process had set. The calls for SIGKILL and SIGSTOP
    // fail, which does no harm, as those cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        signal(sig, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) {
        _exit(126);
    }
    // The user id goes last: once root is given up, the groups can no longer be changed.
    if (uid && (setgroups(0, nullptr) != 0 || setgid(kNormalGid) != 0 || setuid(*uid) != 0)) {
        _exit(126);
    }
    auto args = pointers(argv);
    auto envp = pointers(env);
    execve(path.c_str(), args.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process.
    _exit(127);
}

namespace {

std::vector<std::string> fullArgv(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

std::string helperBinary() {
    return FANHELPER_BINARY;
}

std::string sourceDir() {
    return FANHELPER_SOURCE_DIR;
}

namespace {

// macOS has no pipe2. The flag follows at once; a test that forks in between
// from another thread would only hand its child a stray pipe end.
bool makeCloseOnExecPipe(int fds[2]) {
    return pipe(fds) == 0 && fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 &&
           fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const ProcessOptions& options) {
    int in[2], out[2], err[2];
    if (!makeCloseOnExecPipe(in) || !makeCloseOnExecPipe(out) || !makeCloseOnExecPipe(err)) {
        throw std::runtime_error("pipe failed");
    }
    auto argv = fullArgv(path, arguments);
    auto env = childEnvironment(options);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // The copies dup2 makes are not close-on-exec, so just these three reach the program. The
        // original pipe ends close at the exec; a leftover write end of its own input would keep
        // the child from ever seeing end of file.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execChild(path, argv, env, options);
    }
    // The parent must give up the child's ends, or reading the output would never come to end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    ProcessResult result;
    std::string input = options.stdinText;
    size_t written = 0;
    // Without input the pipe is closed at once, so a child that reads standard input gets end of
    // file instead of waiting.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        // A blocking write of more than the pipe holds could stall here while the child in turn
        // waits for its output to be drained.
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(options.timeoutSeconds * 1000));
    bool outOpen = true, errOpen = true;
    char buffer[4096];
    // Runs until both outputs reach end of file, not until the child exits: a descendant that
    // still holds one of them keeps the loop going up to the deadline.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0)
            fds[n++] = {in[1], POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // When poll times out it returns 0 with no events set, and the next pass ends up here. The
        // killed child is still reaped below, and output read so far is kept.
        if (left <= 0) {
            kill(pid, SIGKILL);
            result.timedOut = true;
            break;
        }
        if (poll(fds, n, static_cast<int>(left)) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // Closing the pipe after the last byte gives the child its end of input.
                if (w < 0 || written == input.size()) {
                    close(in[1]);
                    in[1] = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            // After a hang-up, read still delivers the bytes left in the pipe before it returns 0,
            // so the child's last output is not lost.
            if (r <= 0) {
                if (fds[i].fd == out[0])
                    outOpen = false;
                else
                    errOpen = false;
            } else if (fds[i].fd == out[0]) {
                result.out.append(buffer, static_cast<size_t>(r));
            } else {
                result.err.append(buffer, static_cast<size_t>(r));
            }
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Only one of the two fields is set: exitStatus keeps its -1 when a signal ended the child.
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

ProcessResult runHelper(const std::vector<std::string>& arguments, const ProcessOptions& options) {
    return runProcess(helperBinary(), arguments, options);
}

BackgroundProcess::BackgroundProcess(const std::string& path,
                                     const std::vector<std::string>& arguments,
                                     const ProcessOptions& options) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/fanhelper-bg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
    auto argv = fullArgv(path, arguments);
    auto env = childEnvironment(options);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(o, 1);
        dup2(e, 2);
        // Nothing of the test process may leak into the child.
        for (int fd = 3; fd < 1024; ++fd) {
            close(fd);
        }
        execChild(path, argv, env, options);
    }
}

BackgroundProcess::~BackgroundProcess() {
    // The child has to be gone before its directory is removed, as it may still be writing there.
    stop(SIGKILL);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string BackgroundProcess::stderrText() const {
    // The child creates this file itself after the fork; until then the text is simply empty, so
    // polling may start right away.
    return readFileText(dir_ + "/stderr").value_or("");
}

std::string BackgroundProcess::stdoutText() const {
    return readFileText(dir_ + "/stdout").value_or("");
}

bool BackgroundProcess::waitForStderr(const std::string& text, double timeoutSeconds) const {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (stderrText().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look catches text that arrived during the final sleep, and gives a timeout of zero
    // one check.
    return stderrText().find(text) != std::string::npos;
}

bool BackgroundProcess::running() {
    if (reaped_)
        return false;
    // WNOHANG makes this return 0 at once while the child runs. When it collects the child,
    // status_ is filled for waitExit and endingSignal.
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

int BackgroundProcess::waitExit(double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(timeoutSeconds * 1000));
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The child is left running on a timeout. A child ended by a signal also gives -1;
            // endingSignal() is nonzero only in that case.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

void BackgroundProcess::stop(int signal) {
    // The kernel may give a reaped pid to another process, so it must not be signalled again.
    if (pid_ <= 0 || reaped_)
        return;
    kill(pid_, signal);
    // This wait has no time limit, so `signal` has to be one that ends the child.
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

}  // namespace fanhelper::testing
