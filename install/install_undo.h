#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {

/// What an install has written before its property list, so that a failure
/// up to there can take it back and leave the machine as it found it.
struct InstallWrites {
    /// The directories the install made, outermost first.
    std::vector<std::string> createdDirectories;
    /// Where the executable goes, and whether the new copy is there yet.
    std::string executable;
    bool executableWritten = false;
    /// Whether something stood at `executable` before the copy.
    bool executableExisted = false;
    /// A second name of the executable installed before, kept until the
    /// install is through; nothing when there was none or it could not be
    /// kept.
    std::optional<std::string> previousExecutable;
    /// Other files the install made where none stood (the log's rotation
    /// entry).
    std::vector<std::string> createdFiles;
};

/// "<path>.previous.tmp.<pid>": beside `path`, and swept as a leftover
/// temporary of "<path>.previous" once this process is gone.
std::string previousCopyPathFor(const std::string& path);

/// Gives the regular file at `path` the second name previousCopyPathFor(path)
/// (a hard link, so the file itself stays untouched); that name, or nothing
/// when there is no regular file or the link cannot be made.
std::optional<std::string> keepPreviousCopy(const std::string& path);

/// Takes back `writes`: the previous executable goes back under its name (or
/// a new copy that replaced nothing is removed), the other files made are
/// removed, then the directories made, innermost first, as long as they are
/// empty. Results are
/// ignored: this runs on the way out of a failure already reported.
void undoInstallWrites(const InstallWrites& writes);

/// The install is through: the previous executable's second name goes.
void keepInstallWrites(const InstallWrites& writes);

}  // namespace fanhelper
