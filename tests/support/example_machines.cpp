/*
 * Reads and edits simulator machine files as plain text, so a test can act as another process that
 * changes a key. Reading and editing both find a record through findRecord and treat what follows
 * the key's name, up to the line end, as its fields. setKey joins the two: it takes the fields
 * from keyFields, rebuilds them and hands them to replaceKeyFields.
 */
#include "tests/support/example_machines.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"

namespace fanhelper::testing {

std::set<std::string> exampleMachineFiles() {
    std::set<std::string> files;
    for (const auto& entry :
         std::filesystem::directory_iterator(sourceDir() + "/examples/machines")) {
        files.insert(entry.path().filename().string());
    }
    return files;
}

std::string exampleMachine(const std::string& name) {
    return readFileText(sourceDir() + "/examples/machines/" + name + ".machine").value_or("");
}

namespace {

// Where the record of `key` starts in `text` and where its line ends.
bool findRecord(const std::string& text, const std::string& key, size_t& start, size_t& end) {
    // The blank after the name keeps a key from matching a longer name that begins with it.
    const std::string opening = "key " + key + " ";
    start = text.find(opening);
    if (start == std::string::npos) {
        return false;
    }
    // On a last line without a newline find gives npos, which min turns into the end of the text.
    end = std::min(text.find('\n', start), text.size());
    return true;
}

}  // namespace

bool replaceKeyFields(const std::string& machine, const std::string& key,
                      const std::string& fields) {
    std::string text = readFileText(machine).value_or("");
    size_t start = 0;
    size_t end = 0;
    if (!findRecord(text, key, start, end)) {
        return false;
    }
    // The replaced range stops before the newline, so the next record stays on its own line.
    text.replace(start, end - start, "key " + key + " " + fields);
    const std::string temporary = machine + ".edit";
    // The unnamed stream is flushed and closed at the end of this statement, before the rename.
    // The temporary lies beside the machine file, so the rename stays within one directory and a
    // reader sees either the old text or the new, whole.
    std::ofstream(temporary) << text;
    return std::rename(temporary.c_str(), machine.c_str()) == 0;
}

std::string machineStatus(const std::string& machine) {
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + machine};
    return runHelper({"status"}, options).out;
}

std::string keyFields(const std::string& machine, const std::string& key) {
    const std::string text = readFileText(machine).value_or("");
    size_t start = 0;
    size_t end = 0;
    if (!findRecord(text, key, start, end)) {
        return "";
    }
    // The 5 is "key " plus the blank after the name: for a four-letter key at start 0 the fields
    // begin at 9.
    const size_t fields = start + key.size() + 5;
    return fields < end ? text.substr(fields, end - fields) : "";
}

void setKey(const std::string& machine, const std::string& key, const std::string& value) {
    std::istringstream fields(keyFields(machine, key));
    std::string kept;
    for (std::string field; fields >> field;) {
        if (field.rfind("pending=", 0) == 0) {
            continue;
        }
        // Other fields keep their order, joined by single blanks. A record without a value= field
        // does not gain one.
        kept +=
            (kept.empty() ? "" : " ") + (field.rfind("value=", 0) == 0 ? "value=" + value : field);
    }
    // For a missing key keyFields gave "", and the replacement fails here. The assertion leaves
    // only this function, so the calling test runs on.
    ASSERT_TRUE(replaceKeyFields(machine, key, kept)) << key;
}

}  // namespace fanhelper::testing
