/*
 * The crash-point shim, preloaded (LD_PRELOAD) into a dynamically linked
 * build of the program by tests/crash/crash_points.py. It counts the
 * program's calls of open, openat, write, fsync, fdatasync, rename, renameat,
 * unlink, unlinkat, close, read, fstat and flock (taking a lock) on files
 * (regular files and directories: a socket, pipe or terminal is not
 * counted), and of pipe, pipe2, socket, accept4 and poll on anything, and
 * makes the Nth of them fail or end the process, so that the driver can walk
 * a failure across every such operation of a run.
 *
 * Set in the environment of the process to test (and removed from it at
 * start, so that its children run unobserved):
 *   FANHELPER_CRASH_LOG      a file the shim appends to: in counting mode one
 *                            line per call, armed the line of the call it hit
 *   FANHELPER_CRASH_AT       N: arm at the Nth call (absent or 0: only count)
 *   FANHELPER_CRASH_OUTCOME  EIO or ENOSPC (the call fails with that error and
 *                            does nothing, except close, which still releases
 *                            the descriptor as Linux does; pipe, socket and
 *                            accept4 fail with EMFILE, poll with ENOMEM,
 *                            flock with ENOLCK and fstat with EIO, whichever
 *                            is asked) or exit (_exit(137) before the call)
 *   FANHELPER_CRASH_TIME     "virtual": the program's fixed waits take no time;
 *                            "fast": besides, a wait in poll passes the clock
 *                            twenty times as fast as real time, so that the
 *                            daemon's timers (its looks, a curve's ticks, the
 *                            pause after a wake) come within a fraction of a
 *                            second (see the virtual time below)
 *
 * A log line is "<n> <call> <access> <path>[ <second path>]", armed prefixed
 * with "hit <outcome> "; access is w for a call that changes a file (an open
 * for writing or creating, a write, a sync, a rename, an unlink, the close of
 * a descriptor open for writing), r otherwise. A descriptor's path is what
 * /proc/self/fd tells. The count is shared by the process's threads; a child
 * forked without exec counts nothing. The shim's own file work goes through
 * syscall(2), so it is not counted.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum outcome { OUTCOME_NONE, OUTCOME_EIO, OUTCOME_ENOSPC, OUTCOME_EXIT };

static int log_fd = -1;
static unsigned long armed_at;
static enum outcome armed_outcome = OUTCOME_NONE;
static pid_t observed_pid;
static int virtual_time;
static int fast_time;
static atomic_ulong calls;
/* Nanoseconds the process's virtual clock is ahead of the real one. */
static atomic_llong time_offset;

static void log_line(const char* text) {
    if (log_fd >= 0) {
        (void)syscall(SYS_write, log_fd, text, strlen(text));
    }
}

static void forked_child(void) {
    observed_pid = 0;
}

/* The C library's own function of that name, into the function pointer at
 * `function` (copied, as ISO C has no cast from an object pointer to it). */
static void find_real(void* function, size_t size, const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    if (found == NULL || size != sizeof found) {
        log_line("crash shim: a call is missing from the C library\n");
        _exit(126);
    }
    memcpy(function, &found, sizeof found);
}

/* real_<name>: the C library's function, found at start (or at a call that
 * comes before it). */
#define DECLARE_REAL(name) static __typeof__(&name) real_##name
#define FIND_REAL(name)                                         \
    do {                                                        \
        if (real_##name == NULL) {                              \
            find_real(&real_##name, sizeof real_##name, #name); \
        }                                                       \
    } while (0)

DECLARE_REAL(open);
DECLARE_REAL(open64);
DECLARE_REAL(openat);
DECLARE_REAL(openat64);
DECLARE_REAL(write);
DECLARE_REAL(fsync);
DECLARE_REAL(fdatasync);
DECLARE_REAL(close);
DECLARE_REAL(rename);
DECLARE_REAL(renameat);
DECLARE_REAL(unlink);
DECLARE_REAL(unlinkat);
DECLARE_REAL(read);
DECLARE_REAL(fstat);
DECLARE_REAL(pipe);
DECLARE_REAL(pipe2);
DECLARE_REAL(socket);
DECLARE_REAL(accept4);
DECLARE_REAL(poll);
DECLARE_REAL(flock);
DECLARE_REAL(clock_gettime);
DECLARE_REAL(nanosleep);
DECLARE_REAL(clock_nanosleep);
DECLARE_REAL(pthread_cond_clockwait);

__attribute__((constructor)) static void start_observing(void) {
    const char* log_path = getenv("FANHELPER_CRASH_LOG");
    const char* at = getenv("FANHELPER_CRASH_AT");
    const char* outcome = getenv("FANHELPER_CRASH_OUTCOME");
    const char* time_mode = getenv("FANHELPER_CRASH_TIME");
    if (log_path != NULL) {
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, log_path,
                              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    armed_at = at != NULL ? strtoul(at, NULL, 10) : 0;
    if (outcome != NULL && strcmp(outcome, "EIO") == 0) {
        armed_outcome = OUTCOME_EIO;
    } else if (outcome != NULL && strcmp(outcome, "ENOSPC") == 0) {
        armed_outcome = OUTCOME_ENOSPC;
    } else if (outcome != NULL && strcmp(outcome, "exit") == 0) {
        armed_outcome = OUTCOME_EXIT;
    }
    fast_time = time_mode != NULL && strcmp(time_mode, "fast") == 0;
    virtual_time = fast_time || (time_mode != NULL && strcmp(time_mode, "virtual") == 0);
    unsetenv("LD_PRELOAD");
    unsetenv("FANHELPER_CRASH_LOG");
    unsetenv("FANHELPER_CRASH_AT");
    unsetenv("FANHELPER_CRASH_OUTCOME");
    unsetenv("FANHELPER_CRASH_TIME");
    /* Found now, before the program starts a thread. */
    FIND_REAL(open);
    FIND_REAL(open64);
    FIND_REAL(openat);
    FIND_REAL(openat64);
    FIND_REAL(write);
    FIND_REAL(fsync);
    FIND_REAL(fdatasync);
    FIND_REAL(close);
    FIND_REAL(rename);
    FIND_REAL(renameat);
    FIND_REAL(unlink);
    FIND_REAL(unlinkat);
    FIND_REAL(read);
    FIND_REAL(fstat);
    FIND_REAL(pipe);
    FIND_REAL(pipe2);
    FIND_REAL(socket);
    FIND_REAL(accept4);
    FIND_REAL(poll);
    FIND_REAL(flock);
    FIND_REAL(clock_gettime);
    FIND_REAL(nanosleep);
    FIND_REAL(clock_nanosleep);
    FIND_REAL(pthread_cond_clockwait);
    observed_pid = getpid();
    pthread_atfork(NULL, NULL, forked_child);
}

static void describe_fd(int fd, char* out, size_t size, int* writable) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
    if (n <= 0) {
        snprintf(out, size, "fd:%d", fd);
    }
    int flags = fcntl(fd, F_GETFL);
    *writable = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

/* Sockets, pipes and terminals are not files: their calls are not counted. */
static int is_file(int fd) {
    struct stat info;
    return syscall(SYS_fstat, fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode));
}

static void describe_at(int dirfd, const char* path, char* out, size_t size) {
    if (path[0] == '/' || dirfd == AT_FDCWD) {
        snprintf(out, size, "%s", path);
        return;
    }
    char directory[PATH_MAX];
    int ignored;
    describe_fd(dirfd, directory, sizeof directory, &ignored);
    snprintf(out, size, "%s/%s", directory, path);
}

static const char* outcome_name(enum outcome outcome) {
    switch (outcome) {
        case OUTCOME_EIO:
            return "EIO";
        case OUTCOME_ENOSPC:
            return "ENOSPC";
        case OUTCOME_EXIT:
            return "exit";
        default:
            return "none";
    }
}

/* Counts one call and says what to do with it: OUTCOME_NONE to make it.
 * The callers keep errno as the program left it. */
static enum outcome count_call(const char* call, int writes, const char* path, const char* second) {
    if (observed_pid == 0 || getpid() != observed_pid) {
        return OUTCOME_NONE;
    }
    unsigned long n = atomic_fetch_add(&calls, 1) + 1;
    int hit = armed_at != 0 && n == armed_at;
    if (log_fd >= 0 && (armed_at == 0 || hit)) {
        char line[2 * PATH_MAX + 128];
        snprintf(line, sizeof line, "%s%s%s%lu %s %s %s%s%s\n", hit ? "hit " : "",
                 hit ? outcome_name(armed_outcome) : "", hit ? " " : "", n, call,
                 writes ? "w" : "r", path, second != NULL ? " " : "", second != NULL ? second : "");
        log_line(line);
    }
    if (!hit) {
        return OUTCOME_NONE;
    }
    if (armed_outcome == OUTCOME_EXIT) {
        _exit(137);
    }
    return armed_outcome;
}

static enum outcome observe(const char* call, int writes, const char* path, const char* second) {
    int saved = errno;
    enum outcome outcome = count_call(call, writes, path, second);
    errno = saved;
    return outcome;
}

static int fail(enum outcome outcome) {
    errno = outcome == OUTCOME_ENOSPC ? ENOSPC : EIO;
    return -1;
}

static int opens_for_writing(int flags) {
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

static mode_t mode_argument(int flags, va_list arguments) {
    return (flags & (O_CREAT | __O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

static enum outcome observe_open(const char* call, int dirfd, const char* path, int flags) {
    if (observed_pid == 0) {
        return OUTCOME_NONE;
    }
    int saved = errno;
    char where[2 * PATH_MAX];
    describe_at(dirfd, path, where, sizeof where);
    errno = saved;
    return observe(call, opens_for_writing(flags), where, NULL);
}

static enum outcome observe_fd(const char* call, int fd, int always_writes) {
    if (observed_pid == 0) {
        return OUTCOME_NONE;
    }
    int saved = errno;
    if (!is_file(fd)) {
        errno = saved;
        return OUTCOME_NONE;
    }
    char where[2 * PATH_MAX];
    int writable;
    describe_fd(fd, where, sizeof where, &writable);
    errno = saved;
    return observe(call, always_writes || writable, where, NULL);
}

static enum outcome observe_at(const char* call, int dirfd, const char* path, int second_dirfd,
                               const char* second) {
    if (observed_pid == 0) {
        return OUTCOME_NONE;
    }
    int saved = errno;
    char where[2 * PATH_MAX];
    char second_where[2 * PATH_MAX];
    describe_at(dirfd, path, where, sizeof where);
    if (second != NULL) {
        describe_at(second_dirfd, second, second_where, sizeof second_where);
    }
    errno = saved;
    return observe(call, 1, where, second != NULL ? second_where : NULL);
}

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    enum outcome outcome = observe_open("open", AT_FDCWD, path, flags);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(open);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    enum outcome outcome = observe_open("open", AT_FDCWD, path, flags);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(open64);
    return real_open64(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    enum outcome outcome = observe_open("openat", dirfd, path, flags);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(openat);
    return real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    enum outcome outcome = observe_open("openat", dirfd, path, flags);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(openat64);
    return real_openat64(dirfd, path, flags, mode);
}

/* What a fortified open(2) with non-constant flags calls. */
int __open_2(const char* path, int flags) {
    return open(path, flags);
}

int __open64_2(const char* path, int flags) {
    return open64(path, flags);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return openat(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return openat64(dirfd, path, flags);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    enum outcome outcome = observe_fd("write", fd, 1);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(write);
    return real_write(fd, buffer, count);
}

int fsync(int fd) {
    enum outcome outcome = observe_fd("fsync", fd, 1);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(fsync);
    return real_fsync(fd);
}

int fdatasync(int fd) {
    enum outcome outcome = observe_fd("fdatasync", fd, 1);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(fdatasync);
    return real_fdatasync(fd);
}

int close(int fd) {
    enum outcome outcome = observe_fd("close", fd, 0);
    FIND_REAL(close);
    int result = real_close(fd);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    return result;
}

int rename(const char* from, const char* to) {
    enum outcome outcome = observe_at("rename", AT_FDCWD, from, AT_FDCWD, to);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(rename);
    return real_rename(from, to);
}

int renameat(int fromdir, const char* from, int todir, const char* to) {
    enum outcome outcome = observe_at("renameat", fromdir, from, todir, to);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(renameat);
    return real_renameat(fromdir, from, todir, to);
}

int unlink(const char* path) {
    enum outcome outcome = observe_at("unlink", AT_FDCWD, path, AT_FDCWD, NULL);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(unlink);
    return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    enum outcome outcome = observe_at("unlinkat", dirfd, path, AT_FDCWD, NULL);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(unlinkat);
    return real_unlinkat(dirfd, path, flags);
}

/* A call that is no file operation: counted whatever it is about. */
static enum outcome observe_other(const char* call) {
    if (observed_pid == 0) {
        return OUTCOME_NONE;
    }
    return observe(call, 0, "-", NULL);
}

static int fail_with(int error) {
    errno = error;
    return -1;
}

ssize_t read(int fd, void* buffer, size_t count) {
    enum outcome outcome = observe_fd("read", fd, 0);
    if (outcome != OUTCOME_NONE) {
        return fail(outcome);
    }
    FIND_REAL(read);
    return real_read(fd, buffer, count);
}

int fstat(int fd, struct stat* info) {
    enum outcome outcome = observe_fd("fstat", fd, 0);
    if (outcome != OUTCOME_NONE) {
        return fail_with(EIO);
    }
    FIND_REAL(fstat);
    return real_fstat(fd, info);
}

/* Only taking a lock is counted: a release fails only for a bad descriptor
 * or argument. */
int flock(int fd, int operation) {
    enum outcome outcome = (operation & LOCK_UN) != 0 ? OUTCOME_NONE : observe_fd("flock", fd, 0);
    if (outcome != OUTCOME_NONE) {
        return fail_with(ENOLCK);
    }
    FIND_REAL(flock);
    return real_flock(fd, operation);
}

int pipe(int ends[2]) {
    if (observe_other("pipe") != OUTCOME_NONE) {
        return fail_with(EMFILE);
    }
    FIND_REAL(pipe);
    return real_pipe(ends);
}

int pipe2(int ends[2], int flags) {
    if (observe_other("pipe") != OUTCOME_NONE) {
        return fail_with(EMFILE);
    }
    FIND_REAL(pipe2);
    return real_pipe2(ends, flags);
}

int socket(int domain, int type, int protocol) {
    if (observe_other("socket") != OUTCOME_NONE) {
        return fail_with(EMFILE);
    }
    FIND_REAL(socket);
    return real_socket(domain, type, protocol);
}

int accept4(int fd, __SOCKADDR_ARG address, socklen_t* __restrict length, int flags) {
    if (observe_other("accept4") != OUTCOME_NONE) {
        return fail_with(EMFILE);
    }
    FIND_REAL(accept4);
    return real_accept4(fd, address, length, flags);
}

/* Virtual time, only for the process observed and only on CLOCK_MONOTONIC,
 * the clock of the program's waits and deadlines: a relative sleep moves the
 * clock on at once; a wait until a time of that clock (a timed condition
 * wait, an absolute sleep) waits in real time for what is left of it, so
 * its deadline still comes after the time it was given. The offset is the
 * process's, so one thread's sleep moves every thread's clock on: fit for
 * runs in which one thing happens at a time, as here. In fast time a wait
 * in poll passes the clock kFastTime times as fast besides: it waits a
 * kFastTime-th of its timeout, and the clock moves on by the whole timeout
 * when nothing came (else by kFastTime times what it waited). */
static int time_is_virtual(void) {
    return virtual_time && observed_pid != 0 && getpid() == observed_pid;
}

static long long nanoseconds(const struct timespec* t) {
    return (long long)t->tv_sec * 1000000000LL + t->tv_nsec;
}

static struct timespec timespec_of(long long ns) {
    struct timespec t = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    return t;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
    FIND_REAL(clock_gettime);
    int result = real_clock_gettime(clock, now);
    if (result == 0 && clock == CLOCK_MONOTONIC && time_is_virtual()) {
        *now = timespec_of(nanoseconds(now) + atomic_load(&time_offset));
    }
    return result;
}

int nanosleep(const struct timespec* request, struct timespec* remaining) {
    if (!time_is_virtual()) {
        FIND_REAL(nanosleep);
        return real_nanosleep(request, remaining);
    }
    atomic_fetch_add(&time_offset, nanoseconds(request));
    sched_yield();
    return 0;
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec* request,
                    struct timespec* remaining) {
    FIND_REAL(clock_nanosleep);
    if (clock != CLOCK_MONOTONIC || !time_is_virtual()) {
        return real_clock_nanosleep(clock, flags, request, remaining);
    }
    if ((flags & TIMER_ABSTIME) == 0) {
        atomic_fetch_add(&time_offset, nanoseconds(request));
        sched_yield();
        return 0;
    }
    struct timespec real_time = timespec_of(nanoseconds(request) - atomic_load(&time_offset));
    return real_clock_nanosleep(clock, flags, &real_time, remaining);
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* deadline) {
    FIND_REAL(pthread_cond_clockwait);
    if (clock != CLOCK_MONOTONIC || !time_is_virtual()) {
        return real_pthread_cond_clockwait(condition, mutex, clock, deadline);
    }
    struct timespec real_time = timespec_of(nanoseconds(deadline) - atomic_load(&time_offset));
    return real_pthread_cond_clockwait(condition, mutex, clock, &real_time);
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    if (observe_other("poll") != OUTCOME_NONE) {
        return fail_with(ENOMEM);
    }
    FIND_REAL(poll);
    if (timeout <= 0 || !fast_time || !time_is_virtual()) {
        return real_poll(fds, count, timeout);
    }
    enum { kFastTime = 20 };
    FIND_REAL(clock_gettime);
    struct timespec before;
    struct timespec after;
    real_clock_gettime(CLOCK_MONOTONIC, &before);
    int result = real_poll(fds, count, (timeout + kFastTime - 1) / kFastTime);
    int saved = errno;
    real_clock_gettime(CLOCK_MONOTONIC, &after);
    long long waited = nanoseconds(&after) - nanoseconds(&before);
    long long whole = (long long)timeout * 1000000LL;
    long long ahead = result == 0 ? whole - waited : waited * (kFastTime - 1);
    if (ahead > whole - waited) {
        ahead = whole - waited;
    }
    if (ahead > 0) {
        atomic_fetch_add(&time_offset, ahead);
    }
    errno = saved;
    return result;
}
