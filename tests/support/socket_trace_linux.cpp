/*
 * Runs a program as a ptrace child and turns its system call stops into a list of accepted
 * descriptors and socket timeouts. The loop resumes the child, looks at its next change of state
 * without collecting it, and passes syscall stops to recordStop, which reads a timeout out of the
 * child's memory. Meanwhile a second thread may run the caller's own work and then kill the child,
 * which also ends the loop. That thread and the loop share the `ended` flag under a mutex, while
 * the ptrace requests stay on the thread that forked.
 */
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "tests/support/socket_trace.h"

extern char** environ;

namespace fanhelper::testing {
namespace {

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged until execve has read it. The closing null is how execve finds the end of argv and of
// envp.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The address comes from a register of the child and means nothing in this process, hence the copy
// across. A failed or partial copy gives nothing, and the microseconds are dropped: 2.5 s reads as
// 2.
std::optional<long> timeoutSeconds(pid_t child, unsigned long long address) {
    timeval timeout{};
    iovec local{&timeout, sizeof(timeout)};
    iovec remote{reinterpret_cast<void*>(address), sizeof(timeout)};
    if (process_vm_readv(child, &local, 1, &remote, 1, 0) != sizeof(timeout)) {
        return std::nullopt;
    }
    return timeout.tv_sec;
}

// What one syscall stop adds to the record: a socket time limit at the
// entry of setsockopt, an accepted descriptor at the exit of accept.
bool recordStop(pid_t child, unsigned long long& lastEntry, std::vector<SocketCall>& calls) {
    __ptrace_syscall_info info{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof(info), &info) <= 0) {
        return false;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        // An exit stop carries the result but not the call's number, so the number is kept here
        // for the exit that follows.
        lastEntry = info.entry.nr;
        const auto* args = info.entry.args;
        if (info.entry.nr != SYS_setsockopt || args[1] != SOL_SOCKET ||
            (args[2] != SO_RCVTIMEO && args[2] != SO_SNDTIMEO)) {
            return false;
        }
        const std::optional<long> seconds = timeoutSeconds(child, args[3]);
        if (!seconds) {
            return false;
        }
        calls.push_back({SocketCall::Kind::timeoutSet, static_cast<int>(args[0]),
                         static_cast<int>(args[2]), *seconds});
        return true;
    }
    // A failed accept, such as one with EAGAIN, has is_error set and adds nothing.
    if (info.op == PTRACE_SYSCALL_INFO_EXIT &&
        (lastEntry == SYS_accept || lastEntry == SYS_accept4) && info.exit.is_error == 0 &&
        info.exit.rval >= 0) {
        calls.push_back({SocketCall::Kind::accepted, static_cast<int>(info.exit.rval)});
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<SocketCall>> traceSocketCalls(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        const SocketTraceOptions& options) {
    std::vector<std::string> argvText = {path};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envText;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        envText.emplace_back(*entry);
    }
    envText.insert(envText.end(), options.env.begin(), options.env.end());
    // Built before the fork: the child of a threaded process must not allocate, since another
    // thread may have held the heap's lock at the fork.
    std::vector<char*> argv = pointersTo(argvText);
    std::vector<char*> envp = pointersTo(envText);

    const pid_t child = fork();
    if (child < 0) {
        return std::nullopt;
    }
    if (child == 0) {
        (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        (void)raise(SIGSTOP);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // This is the child's own SIGSTOP; the trace options can be set only on a stopped child, and
    // before it reaches execve.
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        return std::nullopt;
    }
    (void)ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

    // The child is reaped only after `ended` is set, so a kill from the
    // other thread can never reach a process that took over its id.
    std::mutex guard;
    bool ended = false;
    auto killChild = [&] {
        const std::lock_guard<std::mutex> lock(guard);
        if (!ended) {
            (void)kill(child, SIGKILL);
        }
    };
    std::thread alongside;
    if (options.alongside) {
        alongside = std::thread([&] {
            options.alongside();
            killChild();
        });
    }

    std::vector<SocketCall> calls;
    // No system call has this number, so an exit seen before any entry is not taken for an accept.
    unsigned long long lastEntry = ~0ULL;
    // The signal the next resume delivers. It starts at 0, which drops the SIGSTOP the child
    // raised for the handshake.
    int inject = 0;
    for (;;) {
        (void)ptrace(PTRACE_SYSCALL, child, nullptr, inject);
        inject = 0;
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WSTOPPED | WNOWAIT) != 0) {
            break;
        }
        if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED ||
            info.si_code == CLD_DUMPED) {
            const std::lock_guard<std::mutex> lock(guard);
            ended = true;
            break;
        }
        if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
            continue;
        }
        const int signal = WSTOPSIG(status);
        // PTRACE_O_TRACESYSGOOD adds 0x80 to the signal of a syscall stop, which tells it from a
        // plain SIGTRAP.
        if (signal == (SIGTRAP | 0x80)) {
            if (recordStop(child, lastEntry, calls) && options.enough && options.enough(calls)) {
                killChild();
            }
        } else if (signal != SIGTRAP) {
            // A real signal: deliver it. SIGTRAP alone is the one after exec.
            inject = signal;
        }
    }
    (void)waitpid(child, &status, 0);
    // Waits for the caller's function even when the program ended by itself, so that function has
    // to return on its own.
    if (alongside.joinable()) {
        alongside.join();
    }
    return calls;
}

}  // namespace fanhelper::testing
