/*
 * Creates a uniquely named directory on construction, derives the paths of its files from it, and
 * deletes the whole tree on destruction.
 */
#include "tests/support/temp_dir.h"

#include "tests/support/file_text.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace fanhelper::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fanhelper-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = buffer.data();
    // mkdtemp creates the directory with mode 0700.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
    return path_ + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    std::string p = file(name);
    // Replaces earlier contents; the stream closes on return, before the caller uses the path.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << contents;
    return p;
}

std::string TempDir::read(const std::string& name) const {
    return readFileText(file(name)).value_or("");
}

}  // namespace fanhelper::testing
