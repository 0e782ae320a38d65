#pragma once

#include <cstdint>
#include <string>

#include "smc/codecs.h"

namespace fanhelper {

/// What the SMC answers about a key.
struct SMCKeyInfo {
    uint32_t size = 0;
    uint32_t typeCode = 0;
    std::string typeName;  // stringFromCode(typeCode): "flt ", "ui8 ", or "" when not ASCII
    uint8_t attributes = 0;

    bool operator==(const SMCKeyInfo&) const = default;
};

/// A value read from a key.
struct SMCValue {
    std::string type;  // the key's typeName
    Bytes bytes;       // at most 32
    uint8_t attributes = 0;

    bool operator==(const SMCValue&) const = default;
};

}  // namespace fanhelper
