#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {

/// A private copy of one machine file (an example from examples/machines, or
/// a given text), since every run may write to the machine it opens.
class MachineCopy {
  public:
    /// `example` names a file of examples/machines without its suffix.
    static MachineCopy ofExample(const std::string& example) {
        std::optional<std::string> text =
            readFileText(sourceDir() + "/examples/machines/" + example + ".machine");
        EXPECT_TRUE(text) << "missing example machine " << example;
        return MachineCopy(text.value_or(""));
    }
    static MachineCopy ofText(const std::string& text) { return MachineCopy(text); }
    /// A path in a fresh directory where no machine file exists yet.
    static MachineCopy missing() { return MachineCopy(std::nullopt); }

    const std::string& path() const { return path_; }
    bool exists() const {
        struct stat info {};
        return ::stat(path_.c_str(), &info) == 0;
    }
    std::string contents() const { return dir_->read("test.machine"); }
    /// The line the first command to open a missing machine writes to
    /// standard error when it creates it.
    std::string createdLine() const {
        return "tarnwick-fanhelper simulator: " + path_ +
               ": no such file; created it as the default machine\n";
    }

    /// Lets a normal user open (and lock) the machine: the simulator needs to
    /// write next to the file even for a read-only command.
    void openToEveryone() const {
        ::chmod(dir_->path().c_str(), 0777);
        if (exists()) {
            ::chmod(path_.c_str(), 0666);
        }
    }

    ProcessResult run(const std::vector<std::string>& arguments,
                      std::optional<uid_t> uid = std::nullopt) const {
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + path_};
        options.uid = uid;
        options.timeoutSeconds = 120;
        return runHelper(arguments, options);
    }

  private:
    explicit MachineCopy(const std::optional<std::string>& text)
        : dir_(std::make_shared<TempDir>()), path_(dir_->file("test.machine")) {
        if (text) {
            dir_->write("test.machine", *text);
        }
    }

    std::shared_ptr<TempDir> dir_;
    std::string path_;
};

/// An error line of the command line: once on standard error, once on
/// standard output, nothing else, and the exit status.
inline void expectErrorOnly(const ProcessResult& result, const std::string& line, int status) {
    EXPECT_EQ(result.err, line + "\n");
    EXPECT_EQ(result.out, line + "\n");
    EXPECT_EQ(result.exitStatus, status);
}

/// Result lines on standard output only, and the exit status.
inline void expectOutputOnly(const ProcessResult& result, const std::string& out, int status) {
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.exitStatus, status);
}

/// ERROR smc_unavailable where TARNWICK_SMC_SIM names no machine: this
/// system has no SMC but a simulated one, and standard error says so after
/// the error line.
inline void expectSmcUnavailableWithHint(const ProcessResult& result) {
    EXPECT_EQ(result.err,
              "ERROR smc_unavailable\n"
              "tarnwick-fanhelper: this system has no SMC; set TARNWICK_SMC_SIM to a machine "
              "file to use a simulated one (see docs/simulator.md)\n");
    EXPECT_EQ(result.out, "ERROR smc_unavailable\n");
    EXPECT_EQ(result.exitStatus, 3);
}

inline const std::string kUsageLine =
    "Usage: tarnwick-fanhelper status | set <0..100> | auto | diag | selftest | "
    "--install-daemon --allowed-uid UID | --uninstall-daemon\n";

}  // namespace fanhelper::testing
