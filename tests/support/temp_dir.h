#pragma once

#include <string>

namespace fanhelper::testing {

/// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
/// the object goes away. Mode 0755 so that a test child running as another
/// user can reach files the test makes reachable.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string file(const std::string& name) const;
    /// Writes `contents` to file(name) and returns its path.
    std::string write(const std::string& name, const std::string& contents) const;
    /// The contents of file(name), or "" when it cannot be read.
    std::string read(const std::string& name) const;

  private:
    std::string path_;
};

}  // namespace fanhelper::testing
