// Message authentication for the engine's own files: HMAC-SHA-256 through OpenSSL, and a
// comparison of authentication codes whose time does not depend on where they differ.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace veltane {
namespace platform {

constexpr size_t HMAC_SHA256_BYTES = 32;
using HmacSha256 = std::array<uint8_t, HMAC_SHA256_BYTES>;

// The HMAC-SHA-256 of size bytes at data under the key. True on failure (out is then zeros).
bool computeHmacSha256(const uint8_t *key, size_t keySize, const uint8_t *data, size_t size, HmacSha256 &out);

// One piece of the data a code is computed over.
struct HmacPart {
    const uint8_t *data;
    size_t size;
};
// The HMAC-SHA-256 under the key of the parts one after another, as if they were one block.
// True on failure (out is then zeros).
bool computeHmacSha256(const uint8_t *key, size_t keySize, std::initializer_list<HmacPart> parts,
                       HmacSha256 &out);

// Whether the two blocks of size bytes are equal, looking at every byte whatever the first
// difference.
bool equalInConstantTime(const uint8_t *a, const uint8_t *b, size_t size);

} // namespace platform
} // namespace veltane
