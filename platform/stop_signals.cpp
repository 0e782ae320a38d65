#include "platform/stop_signals.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "platform/wake_pipe.h"

namespace fanhelper {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Process-wide by nature: written by the signal handler, read by the work it
// stops, which in the daemon runs on another thread than the one the signal
// lands on. A lock-free atomic is safe to store into from a handler and to
// read from any thread.
std::atomic<int> requestedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The self-pipe: the handler writes a byte so that a poll() wakes without
// the race of testing a flag just before blocking. Opened once, before the
// first handler is installed; nothing until then.
const WakePipe* wakePipe = nullptr;

void setDefaultAction(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);
}

extern "C" void onStopSignal(int signal) {
    if (requestedSignal.load() != 0) {
        // A second signal while the first is being honoured: the user wants
        // out now. The signal stays blocked until the handler returns, then
        // the default action ends the process.
        setDefaultAction(signal);
        (void)raise(signal);
        return;
    }
    requestStop(signal);
}

void openWakePipe() {
    static const WakePipe pipe;
    if (pipe.valid()) {
        wakePipe = &pipe;
    }
}

bool ignoredOnEntry(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void resetInheritedSignals() {
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) {
        setDefaultAction(signal);
    }
}

void unblockStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) {
        sigaddset(&stops, signal);
    }
    (void)sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void catchStopSignals(StopSignals which) {
    openWakePipe();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    // One handler at a time, so two different signals cannot both count as
    // the first; interrupted calls resume, and the work checks the request.
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) {
        if (which == StopSignals::notIgnored && ignoredOnEntry(signal)) {
            continue;
        }
        (void)sigaction(signal, &action, nullptr);
    }
    unblockStopSignals();
}

int stopSignal() {
    return requestedSignal.load();
}

void requestStop(int signal) {
    requestedSignal.store(signal);
    if (wakePipe != nullptr) {
        wakePipe->notify();
    }
}

void clearStopRequest() {
    requestedSignal.store(0);
    if (wakePipe != nullptr) {
        wakePipe->drain();
    }
}

int stopWakeDescriptor() {
    return wakePipe != nullptr ? wakePipe->readDescriptor() : -1;
}

void endBySignal(int signal) {
    setDefaultAction(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    (void)sigprocmask(SIG_UNBLOCK, &only, nullptr);
    (void)raise(signal);
    // A signal whose default action does not end the process.
    std::_Exit(128 + signal);
}

}  // namespace fanhelper
