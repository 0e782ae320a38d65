#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace fanhelper {

/// Owns one open file descriptor and closes it when it goes; -1 holds none.
/// Move-only, so exactly one owner closes each descriptor.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    /// Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }
    /// Closes the held descriptor (its result ignored) and takes `fd` instead.
    void reset(int fd = -1);
    /// Closes now and says whether close(2) succeeded, errno set when not: a
    /// file system may report a delayed write error only here.
    bool closeChecked();

  private:
    int fd_ = -1;
};

/// Writes every byte of `data`, retrying after signals and short writes.
/// False with errno set when a write fails (EIO for a write that makes no
/// progress).
bool writeAll(int fd, std::string_view data);

}  // namespace fanhelper
