#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/result.h"
#include "sim/machine.h"
#include "sim/simulated_machine.h"

namespace fanhelper {

/// Where a key's record sits in the text, so a changed value can be written
/// back into that record alone and the rest of the file stays as its author
/// wrote it.
struct KeyRecordPlace {
    size_t line = 0;          // index into MachineDocument::lines
    size_t valueBegin = 0;    // span of the value=/bytes= field in the line,
    size_t valueEnd = 0;      // empty (at the line's end) when there is none
    size_t pendingBegin = 0;  // span of the pending= field, empty when none
    size_t pendingEnd = 0;
    size_t reclaimBegin = 0;  // span of the reclaim-due= field, empty when none
    size_t reclaimEnd = 0;
    size_t sinceBegin = 0;  // span of the since= field, empty when none
    size_t sinceEnd = 0;
};

/// A parsed machine together with the text it came from.
struct MachineDocument {
    Machine machine;
    std::vector<std::string> lines;      // without line ends
    std::vector<KeyRecordPlace> places;  // one per machine.keys entry
};

/// Parses a machine text. `name` names it in the error (a path or "<memory>").
Result<MachineDocument, MachineFileError> parseMachineText(const std::string& text,
                                                           const std::string& name);

/// Rewrites the record of key `index` so it holds the key's current value,
/// pending write, pending reclaim and the time of a following reading (since=), leaving every other
/// line and field untouched.
void updateKeyRecord(MachineDocument& document, size_t index);

/// The document's text, one line feed after every line.
std::string documentText(const MachineDocument& document);

}  // namespace fanhelper
