/*
 * Answers questions about a process from its entries under /proc, parsing text files by line label
 * or field position and walking the directories that list descriptors and threads. Nothing is kept
 * between calls, so two calls can see different states of a running process. A process whose
 * entries cannot be opened gives the failure value of the function asked: -1, an empty list or
 * false.
 */
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/process_probe.h"

namespace fanhelper::testing {
namespace {

std::string procPath(pid_t pid, const std::string& rest) {
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

// Field `name` of /proc/<pid>/status, whose memory lines are in kB.
long statusKb(pid_t pid, const std::string& name) {
    std::ifstream status(procPath(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            // Extraction skips the padding after the label and stops before the unit, so "VmRSS:
            // 1234 kB" gives 1234.
            std::istringstream fields(line.substr(name.size() + 1));
            long kb = -1;
            fields >> kb;
            return kb;
        }
    }
    return -1;
}

}  // namespace

int openDescriptorCount(pid_t pid) {
    DIR* dir = opendir(procPath(pid, "fd").c_str());
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the other names are descriptor numbers. A process that counts itself
        // also counts the descriptor opendir holds here.
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return count;
}

std::vector<int> socketDescriptors(pid_t pid) {
    std::vector<int> result;
    const std::string dir = procPath(pid, "fd");
    for (int fd = 0; fd < 64; ++fd) {
        char target[256] = {};
        const std::string link = dir + "/" + std::to_string(fd);
        // readlink does not terminate its result. The byte held back from it stays zero and ends
        // the string.
        if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
            std::string(target).rfind("socket:", 0) == 0) {
            result.push_back(fd);
        }
    }
    return result;
}

// The "flags:" line of /proc/<pid>/fdinfo/<fd> is octal; O_CLOEXEC is 02000000.
bool closeOnExec(pid_t pid, int fd) {
    std::ifstream info(procPath(pid, "fdinfo/" + std::to_string(fd)));
    for (std::string line; std::getline(info, line);) {
        if (line.rfind("flags:", 0) == 0) {
            // Base 8 matches the file's notation: 02100002 has the bit set, 0100002 does not.
            return (std::stol(line.substr(6), nullptr, 8) & 02000000) != 0;
        }
    }
    return false;
}

long residentKb(pid_t pid) {
    return statusKb(pid, "VmRSS");
}

long peakResidentKb(pid_t pid) {
    return statusKb(pid, "VmHWM");
}

// Fields 14 and 15 of /proc/<pid>/stat, after the name in parentheses (which
// may hold blanks).
long cpuTicks(pid_t pid) {
    std::ifstream stat(procPath(pid, "stat"));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The last parenthesis is the one that counts, because the name itself may contain some.
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(nameEnd + 2));
    std::string field;
    long ticks = 0;
    // Skipping the parenthesis and its blank makes the first token the state, field 3, so index
    // starts there and agrees with the numbering of proc(5).
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

long long cpuNanoseconds(pid_t pid) {
    DIR* dir = opendir(procPath(pid, "task").c_str());
    if (dir == nullptr) {
        return -1;
    }
    long long total = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // The first field of a thread's schedstat is its time on a CPU.
        std::ifstream schedstat(procPath(pid, "task/" + std::string(entry->d_name) + "/schedstat"));
        long long nanoseconds = 0;
        // A thread that ended after the directory was read has no file to open any more and adds
        // nothing.
        if (schedstat >> nanoseconds) {
            total += nanoseconds;
        }
    }
    closedir(dir);
    return total;
}

std::string ownDescriptorDirectory() {
    return "/proc/self/fd";
}

std::optional<std::vector<std::string>> signalMaskReport() {
    if (access("/proc/self/status", R_OK) != 0) {
        return std::nullopt;
    }
    // grep reads its own status here. Blocked and ignored signals survive execve, so the lines
    // show what it was started with.
    return std::vector<std::string>{"/bin/grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"};
}

}  // namespace fanhelper::testing
