/*
 * Collects the bundle identifiers given on a command line, checking the form of each; one bad
 * value voids the whole result.
 */
#include "install/app_bundle_ids.h"

namespace fanhelper {
namespace {

bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool isBundleIdentifier(std::string_view text) {
    if (text.empty() || text.front() == '-') {
        return false;
    }
    // True until the current part has a character, so a leading period fails at once and
    // "com..app" fails at its second period. A trailing one is caught by the final return.
    bool partEmpty = true;
    for (char c : text) {
        if (c == '.') {
            if (partEmpty) {
                return false;
            }
            partEmpty = true;
        } else if (isIdentifierCharacter(c)) {
            partEmpty = false;
        } else {
            return false;
        }
    }
    return !partEmpty;
}

std::optional<std::vector<std::string>> appBundleIdsFromArguments(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != kAppBundleIdOption) {
            continue;
        }
        // The end is tested first, so the value is read only when there is one.
        if (i + 1 == arguments.size() || !isBundleIdentifier(arguments[i + 1])) {
            return std::nullopt;
        }
        // Steps over the value, so that it is not looked at as an option itself.
        ids.push_back(arguments[++i]);
    }
    return ids;
}

}  // namespace fanhelper
