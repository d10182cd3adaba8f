// 32-bit numbers as the engine's file formats store them, least significant byte first,
// whatever the machine's own order.
#pragma once
#include <cstdint>

namespace veltane {

// Writes value into the four bytes at `at`.
inline void putLittleEndian32(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

// The number in the four bytes at `at`.
inline uint32_t getLittleEndian32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

} // namespace veltane
