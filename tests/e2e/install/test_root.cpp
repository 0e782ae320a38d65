/*
 * Builds a disposable root file system in its own mount and PID namespaces and runs commands in it
 * for the tests. The constructor forks a holder, which unshares and forks the namespace's init;
 * init builds the root, enters it with chroot and answers requests over a socket pair. Requests
 * are handled one at a time, and both sides must put and read the fields in the same order. File
 * access skips the socket and goes through init's /proc entry. Destroying the object kills init,
 * and the processes in the namespace die with it.
 */
#include "tests/e2e/install/test_root.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "tests/support/file_text.h"

namespace fanhelper::testing {
namespace {

constexpr const char* kRootPath = "/tmp/root";
constexpr const char* kDefaultPath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// --- A small framing for the control socket: numbers and length-prefixed texts.

void putNumber(std::string& buffer, int64_t value) {
    // Native byte order and width will do, because both ends are forks of one process.
    buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void putText(std::string& buffer, const std::string& text) {
    // The length goes first, so a text may hold any byte, line feeds and zeros included: "-g"
    // travels as the 8-byte number 2 and then 2 bytes.
    putNumber(buffer, static_cast<int64_t>(text.size()));
    buffer += text;
}

void putList(std::string& buffer, const std::vector<std::string>& list) {
    putNumber(buffer, static_cast<int64_t>(list.size()));
    for (const std::string& item : list) {
        putText(buffer, item);
    }
}

// A stream may take only part of the bytes, so the loop goes on from where the last write ended.
// An interrupted call is repeated; any other failure ends the attempt.
bool writeExactly(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// End of file before `size` bytes is a failure, which is how each side notices that the other has
// gone. A size of 0 succeeds without a read.
bool readExactly(int fd, void* target, size_t size) {
    char* out = static_cast<char*>(target);
    while (size > 0) {
        ssize_t n = read(fd, out, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Decodes what the put functions wrote. Once a read fails, ok stays false and later calls read
// nothing, so a caller can take a whole message and test ok once at the end.
struct Reader {
    int fd;
    bool ok = true;

    int64_t number() {
        int64_t value = 0;
        ok = ok && readExactly(fd, &value, sizeof value);
        return ok ? value : 0;
    }
    std::string text() {
        int64_t size = number();
        std::string value(ok ? static_cast<size_t>(size) : 0, '\0');
        ok = ok && readExactly(fd, value.data(), value.size());
        return value;
    }
    std::vector<std::string> list() {
        // A negative count gives an empty list, as does a count that could not be read.
        std::vector<std::string> values(static_cast<size_t>(std::max<int64_t>(number(), 0)));
        for (std::string& value : values) {
            value = text();
        }
        return values;
    }
};

std::string readHostFile(const std::string& path) {
    std::optional<std::string> contents = readFileText(path);
    if (!contents) {
        throw std::runtime_error("cannot read " + path);
    }
    return *contents;
}

// --- Inside the namespaces: building the root.

[[noreturn]] void setupFailed(int control, const std::string& step) {
    // Takes the place of the empty text runInit sends when the root is ready, so the constructor
    // reads one text either way: empty for success, otherwise the failed step and its reason.
    std::string reply;
    putText(reply, step + ": " + std::strerror(errno));
    writeExactly(control, reply);
    // Unlike exit, this runs none of the exit handlers and flushes none of the stream buffers the
    // fork inherited from the test process.
    _exit(1);
}

void check(bool ok, int control, const std::string& step) {
    if (!ok) {
        setupFailed(control, step);
    }
}

void makeDirectory(int control, const std::string& path, mode_t mode) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // The chmod makes the mode exact whatever the umask. Parents created on the way keep their
    // default mode.
    check(!error && chmod(path.c_str(), mode) == 0, control, "mkdir " + path);
}

void placeFile(int control, const std::string& path, const std::string& contents, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Closed before the check, so that an error in the last flush is seen as well.
    out.close();
    check(static_cast<bool>(out) && chmod(path.c_str(), mode) == 0, control, "write " + path);
}

struct RootFiles {
    std::string binary;
    std::string launchctl;
    std::string pmset;
    TestRoot::Launchctl launchctlKind = TestRoot::Launchctl::standIn;
};

void placeLaunchctl(int control, const std::string& path, const RootFiles& files) {
    switch (files.launchctlKind) {
        case TestRoot::Launchctl::standIn:
            placeFile(control, path, files.launchctl, 0755);
            return;
        case TestRoot::Launchctl::notExecutable:
            // The same contents without an execute bit, which stops even root from running it.
            placeFile(control, path, files.launchctl, 0644);
            return;
        case TestRoot::Launchctl::directory:
            makeDirectory(control, path, 0755);
            return;
        case TestRoot::Launchctl::absent:
            // Only the overlay's upper layer changes, should the machine
            // have one.
            check(unlink(path.c_str()) == 0 || errno == ENOENT, control, "remove " + path);
            return;
    }
}

// Has to run in init, after the unshare: the mounts then stay in the new namespace. The mounts
// come before the files placed on them, and the chroot comes last because the steps before it use
// paths of the machine.
void buildRoot(int control, const RootFiles& files) {
    const std::string root = kRootPath;
    // Nothing mounted from here on may propagate back to the machine.
    check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, control,
          "make / private");
    // Hides the machine's /tmp in this namespace and holds both the root and the overlay layers.
    // The files to place are already in memory, so it does not matter if they came from /tmp.
    check(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755") == 0, control, "mount tmpfs");
    makeDirectory(control, root + "/usr", 0755);
    // An overlay wants its upper and work directories on one file system. Both are on the tmpfs,
    // so whatever a test changes under /usr lands there and not on the machine.
    makeDirectory(control, "/tmp/overlay/upper", 0755);
    makeDirectory(control, "/tmp/overlay/work", 0755);
    check(mount("overlay", (root + "/usr").c_str(), "overlay", 0,
                "lowerdir=/usr,upperdir=/tmp/overlay/upper,workdir=/tmp/overlay/work") == 0,
          control, "mount overlay on /usr");
    // Debian keeps everything under /usr; the top-level names are links.
    for (const char* name : {"bin", "sbin", "lib", "lib64"}) {
        // The targets are relative, so they lead into this root's /usr before the chroot and after
        // it.
        check(symlink((std::string("usr/") + name).c_str(), (root + "/" + name).c_str()) == 0,
              control, std::string("link ") + name);
    }
    makeDirectory(control, root + "/dev", 0755);
    check(mount("/dev", (root + "/dev").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, control,
          "bind /dev");
    // /etc as an overlay too: the install writes in /etc/newsyslog.d, which
    // the machine's /etc never sees.
    makeDirectory(control, root + "/etc", 0755);
    makeDirectory(control, "/tmp/overlay-etc/upper", 0755);
    makeDirectory(control, "/tmp/overlay-etc/work", 0755);
    check(mount("overlay", (root + "/etc").c_str(), "overlay", 0,
                "lowerdir=/etc,upperdir=/tmp/overlay-etc/upper,workdir=/tmp/overlay-etc/work") == 0,
          control, "mount overlay on /etc");
    makeDirectory(control, root + "/proc", 0555);
    // A /proc of this PID namespace, so process ids read there match the ids
    // the daemon and the stand-ins see.
    check(mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr) == 0,
          control, "mount /proc");
    makeDirectory(control, root + "/tmp", 01777);
    makeDirectory(control, root + "/var/run", 0755);
    makeDirectory(control, root + "/var/log", 0755);
    makeDirectory(control, root + "/Library/LaunchDaemons", 0755);
    makeDirectory(control, root + "/build", 0755);
    placeFile(control, root + TestRoot::kBinary, files.binary, 0755);
    // Through the bin link this is also /bin/launchctl.
    placeLaunchctl(control, root + "/usr/bin/launchctl", files);
    placeFile(control, root + "/usr/bin/pmset", files.pmset, 0755);
    // Without the chdir the working directory would stay outside the new root.
    check(chroot(root.c_str()) == 0 && chdir("/") == 0, control, "chroot");
}

// --- Inside the namespaces: running commands for the test.

struct Request {
    char kind = 0;  // 'R' run to the end, 'B' start in the background
    std::vector<std::string> argv;
    std::vector<std::string> env;
    // -1 keeps the server's own user, root.
    int64_t uid = -1;
    int64_t timeoutMilliseconds = 0;
    std::string stdinText;
    std::string workingDirectory;
};

[[noreturn]] void execRequest(Request request, int in, int out, int err) {
    // The copies at 0, 1 and 2 stay open across the exec, while the originals were opened
    // close-on-exec.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The command starts from this PATH alone, not from the test's environment; the request's
    // entries are applied on top.
    std::vector<std::string> env{kDefaultPath};
    overrideEnvironment(env, request.env);
    std::optional<uid_t> uid;
    if (request.uid >= 0) {
        uid = static_cast<uid_t>(request.uid);
    }
    // Copied first, because argv is moved away in the same call that needs the path.
    const std::string path = request.argv.at(0);
    execInChild(path, std::move(request.argv), std::move(env), request.workingDirectory, uid);
}

class Server {
  public:
    explicit Server(int control) : control_(control) {}

    [[noreturn]] void serve() {
        for (;;) {
            pollfd wait{control_, POLLIN, 0};
            // The 50 ms limit lets orphans be reaped even while no request comes in.
            int ready = poll(&wait, 1, 50);
            reap();
            if (ready <= 0) {
                continue;
            }
            Reader reader{control_};
            Request request;
            // These reads follow the order in which encodeRequest puts the fields.
            request.kind = static_cast<char>(reader.number());
            request.argv = reader.list();
            request.env = reader.list();
            request.uid = reader.number();
            request.timeoutMilliseconds = reader.number();
            request.stdinText = reader.text();
            request.workingDirectory = reader.text();
            if (!reader.ok) {
                // The test is done with the root; leaving as init takes every
                // other process of the namespace with us.
                _exit(0);
            }
            std::string reply =
                request.kind == 'B' ? startInBackground(request) : runToEnd(request);
            if (!writeExactly(control_, reply)) {
                _exit(0);
            }
        }
    }

  private:
    // As init of the namespace every orphan ends up here; reap them all and
    // keep the statuses of the ones a request waits for.
    void reap() {
        int status = 0;
        pid_t pid;
        // Waiting for any child also collects the one runToEnd is waiting for, so its status has
        // to be kept in the map for that loop to find.
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            statuses_[pid] = status;
        }
    }

    static int openStdin(const std::string& text) {
        if (text.empty()) {
            return open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // A file instead of a pipe: the whole text can be written before the command starts, with
        // nobody reading yet. Unlinked at once, it lives only as long as its descriptors.
        char name[] = "/tmp/.stdin-XXXXXX";
        int fd = mkostemp(name, O_CLOEXEC);
        unlink(name);
        writeExactly(fd, text);
        // The command shares this file offset, so without the rewind it would start at the end of
        // the text.
        lseek(fd, 0, SEEK_SET);
        return fd;
    }

    std::string startInBackground(const Request& request) {
        int in = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t pid = fork();
        if (pid == 0) {
            // Puts the command in a session of its own, apart from the server's.
            setsid();
            execRequest(request, in, in, in);
        }
        close(in);
        std::string reply;
        // The fork happened inside the namespace, so this is the id that /proc and kill in the
        // root know.
        putNumber(reply, pid);
        return reply;
    }

    // Collects both outputs while the command runs, since a command that fills a pipe nobody
    // empties would block. No other request is served until this one ends.
    std::string runToEnd(const Request& request) {
        int in = openStdin(request.stdinText);
        int out[2];
        int err[2];
        pipe2(out, O_CLOEXEC);
        pipe2(err, O_CLOEXEC);
        pid_t pid = fork();
        if (pid == 0) {
            execRequest(request, in, out[1], err[1]);
        }
        // The server must drop its copies of the write ends, or the reads below would never see
        // end of file.
        close(in);
        close(out[1]);
        close(err[1]);

        std::string collected[2];
        pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(request.timeoutMilliseconds);
        bool timedOut = false;
        for (;;) {
            reap();
            bool open = streams[0].fd >= 0 || streams[1].fd >= 0;
            // Both are needed: output can still be in the pipes after the exit, and the streams
            // can close before the exit. A background child that keeps a stream open therefore
            // holds up the result until the deadline.
            if (!open && statuses_.count(pid) != 0) {
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                timedOut = true;
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                // As a raw wait status this value decodes as ended by SIGKILL, so a timeout is
                // reported as exit status -1, signal 9, timed out 1.
                statuses_[pid] = SIGKILL;
                break;
            }
            poll(streams, 2, 20);
            for (int i = 0; i < 2; ++i) {
                if (streams[i].fd < 0 || streams[i].revents == 0) {
                    continue;
                }
                char buffer[4096];
                ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    collected[i].append(buffer, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(streams[i].fd);
                    // poll skips negative descriptors, and the loop above takes -1 as closed.
                    streams[i].fd = -1;
                }
            }
        }
        for (pollfd& stream : streams) {
            if (stream.fd >= 0) {
                close(stream.fd);
            }
        }
        int status = statuses_[pid];
        statuses_.erase(pid);
        std::string reply;
        // The order TestRoot::run reads back. A command that exits with 3 gives 3, 0, 0 and then
        // its two outputs.
        putNumber(reply, WIFEXITED(status) && !timedOut ? WEXITSTATUS(status) : -1);
        putNumber(reply, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        putNumber(reply, timedOut ? 1 : 0);
        putText(reply, collected[0]);
        putText(reply, collected[1]);
        return reply;
    }

    int control_;
    std::map<pid_t, int> statuses_;
};

[[noreturn]] void runInit(int control, const RootFiles& files) {
    buildRoot(control, files);
    // Keep only the standard streams and the control socket.
    if (control != 3) {
        dup2(control, 3);
        control = 3;
    }
    // Descriptors inherited from the test process would otherwise stay open here for the life of
    // the root.
    close_range(4, ~0U, 0);
    // dup2 does not carry close-on-exec over, so it is set again; commands must not inherit the
    // control socket.
    fcntl(control, F_SETFD, FD_CLOEXEC);
    std::string ready;
    putText(ready, "");
    if (!writeExactly(control, ready)) {
        _exit(1);
    }
    Server(control).serve();
}

}  // namespace

std::optional<std::string> TestRoot::unavailableReason() {
    if (geteuid() != 0) {
        return std::string(
            "the throw-away test root needs root (mount namespaces, tmpfs, overlay, chroot); "
            "run the suite as root as CI does");
    }
    return std::nullopt;
}

TestRoot::TestRoot(Launchctl launchctl) {
    // Read before the fork, so a missing file throws in the test process and no child is left to
    // clean up.
    const std::string standins = sourceDir() + "/tests/e2e/install/standins/";
    RootFiles files{readHostFile(helperBinary()), readHostFile(standins + "launchctl"),
                    readHostFile(standins + "pmset"), launchctl};
    int sockets[2];
    int pidPipe[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0 ||
        pipe2(pidPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("socketpair/pipe failed");
    }
    holder_ = fork();
    if (holder_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (holder_ == 0) {
        close(sockets[0]);
        close(pidPipe[0]);
        // The new PID namespace applies to children forked from now on, not to the caller. That is
        // why a second fork is needed to get an init.
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) {
            setupFailed(sockets[1], "unshare");
        }
        pid_t init = fork();
        if (init == 0) {
            close(pidPipe[1]);
            runInit(sockets[1], files);
        }
        // init has to be the only one holding this end; then its death shows as end of file on the
        // test's side.
        close(sockets[1]);
        // Here fork returned the id that counts outside the namespace, which hostPath and kill
        // need. init would see itself as 1.
        writeExactly(pidPipe[1], std::string(reinterpret_cast<const char*>(&init), sizeof init));
        close(pidPipe[1]);
        int status = 0;
        while (init > 0 && waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(sockets[1]);
    // With the write end closed here too, a holder that fails before sending the id ends the read
    // below instead of leaving it waiting.
    close(pidPipe[1]);
    control_ = sockets[0];
    bool gotPid = readExactly(pidPipe[0], &init_, sizeof init_);
    close(pidPipe[0]);
    Reader reader{control_};
    std::string setupError = reader.text();
    // A failed unshare sends its reason but no id, and an init that dies silently gives an id but
    // no text; either one ends here.
    if (!gotPid || !reader.ok || !setupError.empty()) {
        throw std::runtime_error("building the test root failed: " +
                                 (setupError.empty() ? std::string("no answer") : setupError));
    }
}

TestRoot::~TestRoot() {
    if (control_ >= 0) {
        close(control_);
    }
    if (init_ > 0) {
        // Killing a namespace's init makes the kernel kill every other process in it, daemons
        // started in the background included.
        kill(init_, SIGKILL);
    }
    if (holder_ > 0) {
        // The holder exits only after it has waited for init, so once this returns init is gone.
        waitpid(holder_, nullptr, 0);
    }
}

// The link leads into the root as init sees it, mounts included, so the test can use ordinary file
// calls. insidePath must start with a slash: with init 4242, "/var/log" becomes
// "/proc/4242/root/var/log".
std::string TestRoot::hostPath(const std::string& insidePath) const {
    return "/proc/" + std::to_string(init_) + "/root" + insidePath;
}

namespace {

std::string encodeRequest(char kind, const std::vector<std::string>& argv,
                          const ProcessOptions& options) {
    std::string request;
    putNumber(request, kind);
    putList(request, argv);
    putList(request, options.env);
    // No uid travels as -1, which leaves the command running as root.
    putNumber(request, options.uid ? static_cast<int64_t>(*options.uid) : -1);
    putNumber(request, static_cast<int64_t>(options.timeoutSeconds * 1000));
    putText(request, options.stdinText);
    putText(request, options.workingDirectory);
    return request;
}

}  // namespace

// Blocks until the server has the full result. A command that fails or times out is reported in
// the result; the exception is for a root that no longer answers.
ProcessResult TestRoot::run(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ProcessResult result;
    if (!writeExactly(control_, encodeRequest('R', argv, options))) {
        throw std::runtime_error("the test root is gone");
    }
    Reader reader{control_};
    result.exitStatus = static_cast<int>(reader.number());
    result.signal = static_cast<int>(reader.number());
    result.timedOut = reader.number() != 0;
    result.out = reader.text();
    result.err = reader.text();
    if (!reader.ok) {
        throw std::runtime_error("the test root is gone");
    }
    return result;
}

// Returns as soon as the process is forked, so a caller that needs a daemon has to poll until it
// answers.
pid_t TestRoot::start(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (!writeExactly(control_, encodeRequest('B', argv, options))) {
        throw std::runtime_error("the test root is gone");
    }
    Reader reader{control_};
    pid_t pid = static_cast<pid_t>(reader.number());
    if (!reader.ok) {
        throw std::runtime_error("the test root is gone");
    }
    return pid;
}

void TestRoot::write(const std::string& insidePath, const std::string& contents, mode_t mode) {
    std::string path = hostPath(insidePath);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    // Creation is subject to the umask, so the mode is set explicitly, also on a file that was
    // there before.
    chmod(path.c_str(), mode);
}

std::string TestRoot::read(const std::string& insidePath) const {
    // A file that is missing reads the same as an empty one; exists tells them apart.
    return readFileText(hostPath(insidePath)).value_or("");
}

bool TestRoot::exists(const std::string& insidePath) const {
    struct stat info {};
    // lstat does not follow a link at the end of the path, so a dangling link counts as existing,
    // as does a socket.
    return lstat(hostPath(insidePath).c_str(), &info) == 0;
}

}  // namespace fanhelper::testing
