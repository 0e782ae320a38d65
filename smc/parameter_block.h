#pragma once

#include <array>
#include <cstdint>

#include "smc/codecs.h"

namespace fanhelper {

/// Sizes, offsets and command bytes of the 80-byte block exchanged with the
/// SMC user client. Words are little-endian (put32/get32).
inline constexpr int smcSize = 80;
inline constexpr int32_t kIONotPrivileged = static_cast<int32_t>(0xE00002C1);
inline constexpr uint8_t kSMCReadBytes = 5;
inline constexpr uint8_t kSMCWriteBytes = 6;
inline constexpr uint8_t kSMCGetKeyInfo = 9;
/// Reads the code of the key at an index of the SMC's key table.
inline constexpr uint8_t kSMCGetKeyFromIndex = 8;
/// The key whose value (a ui32) is the number of keys in that table.
inline constexpr const char* kSMCKeyCountKey = "#KEY";
inline constexpr uint32_t kSMCMethodSelector = 2;
inline constexpr uint8_t kSMCKeyNotFoundResult = 0x84;

namespace block {
inline constexpr int keyOffset = 0;
inline constexpr int dataSizeOffset = 28;
inline constexpr int dataTypeOffset = 32;
inline constexpr int dataAttributesOffset = 36;
inline constexpr int resultOffset = 40;
inline constexpr int commandOffset = 42;
/// The table index of a key-from-index request; reserved in every other command.
inline constexpr int keyIndexOffset = 44;
inline constexpr int valueOffset = 48;
inline constexpr int valueCapacity = 32;
}  // namespace block

/// A fresh all-zero block with the key code and the command set.
Bytes makeRequestBlock(uint32_t keyCode, uint8_t command);

/// A key-from-index request: no key, the index at offset 44.
Bytes makeIndexRequestBlock(uint32_t index);

}  // namespace fanhelper
