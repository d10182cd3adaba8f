// The XOR tables of pack archives.
#include "resource/PackScramble.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltane {

const uint8_t packIndexTable[PACK_TABLE_SIZE] = {0x5A, 0x3C, 0x96, 0x1E, 0xA7, 0x42, 0xD8, 0x6B, 0x0F, 0xE1,
                                                 0x74, 0x2D, 0xB9, 0x58, 0xC3, 0x8E, 0x17, 0x6A, 0xF0, 0x35};

void computePackDataTable(const uint8_t *indexBlock, size_t size, uint8_t table[PACK_TABLE_SIZE]) {
    boost::uuids::detail::sha1 hash;
    if (size > 0)
        hash.process_bytes(indexBlock, size);
    boost::uuids::detail::sha1::digest_type digest;
    hash.get_digest(digest);
    for (int word = 0; word < 5; ++word)
        for (int byte = 0; byte < 4; ++byte)
            table[word * 4 + byte] = static_cast<uint8_t>(digest[word] >> (24 - 8 * byte));
}

namespace {

// Each routine XORs whole spans of five vector lanes (a span is a whole number of table
// periods: 320, 160 or 80 bytes) from a key that starts at the data's phase, and returns the
// bytes done.
#if defined(__x86_64__)
__attribute__((target("avx512f"))) size_t xorSpansAvx512(uint8_t *data, size_t n, const uint8_t *phased) {
    const size_t span = 5 * 64;
    __m512i k[5];
    for (int j = 0; j < 5; ++j)
        k[j] = _mm512_loadu_si512(phased + 64 * j);
    size_t i = 0;
    for (; i + span <= n; i += span) {
        uint8_t *p = data + i;
        for (int j = 0; j < 5; ++j)
            _mm512_storeu_si512(p + 64 * j, _mm512_xor_si512(_mm512_loadu_si512(p + 64 * j), k[j]));
    }
    // The compiler leaves the upper halves dirty: SSE code after this would run slowly.
    _mm256_zeroupper();
    return i;
}

__attribute__((target("avx2"))) size_t xorSpansAvx2(uint8_t *data, size_t n, const uint8_t *phased) {
    const size_t span = 5 * 32;
    __m256i k[5];
    for (int j = 0; j < 5; ++j)
        k[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(phased + 32 * j));
    size_t i = 0;
    for (; i + span <= n; i += span) {
        __m256i *p = reinterpret_cast<__m256i *>(data + i);
        for (int j = 0; j < 5; ++j)
            _mm256_storeu_si256(p + j, _mm256_xor_si256(_mm256_loadu_si256(p + j), k[j]));
    }
    _mm256_zeroupper();
    return i;
}
#endif

size_t xorSpansSse2(uint8_t *data, size_t n, const uint8_t *phased) {
    const size_t span = 5 * 16;
    size_t i = 0;
#if defined(__SSE2__)
    __m128i k[5];
    for (int j = 0; j < 5; ++j)
        k[j] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(phased + 16 * j));
    for (; i + span <= n; i += span) {
        __m128i *p = reinterpret_cast<__m128i *>(data + i);
        for (int j = 0; j < 5; ++j)
            _mm_storeu_si128(p + j, _mm_xor_si128(_mm_loadu_si128(p + j), k[j]));
    }
#else
    for (; i + span <= n; i += span) {
        uint64_t words[span / 8], keys[span / 8];
        std::memcpy(words, data + i, span);
        std::memcpy(keys, phased, span);
        for (size_t w = 0; w < span / 8; ++w)
            words[w] ^= keys[w];
        std::memcpy(data + i, words, span);
    }
#endif
    return i;
}

#if defined(__x86_64__)
const bool hasAvx512 = __builtin_cpu_supports("avx512f");
const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

void xorWithPackTable(uint8_t *data, size_t n, const uint8_t table[PACK_TABLE_SIZE], uint64_t position) {
    // Byte by byte up to a cache-line boundary: the vector lanes then never straddle lines.
    size_t i = 0;
    size_t head = static_cast<size_t>((64 - reinterpret_cast<uintptr_t>(data) % 64) % 64);
    for (; i < head && i < n; ++i)
        data[i] ^= table[(position + i) % PACK_TABLE_SIZE];
    if (i == n)
        return;
    uint8_t key[5 * 64 + PACK_TABLE_SIZE];
    for (size_t k = 0; k < sizeof key; ++k)
        key[k] = table[k % PACK_TABLE_SIZE];
    const uint8_t *phased = key + (position + i) % PACK_TABLE_SIZE;
#if defined(__x86_64__)
    if (hasAvx512)
        i += xorSpansAvx512(data + i, n - i, phased);
    else if (hasAvx2)
        i += xorSpansAvx2(data + i, n - i, phased);
#endif
    // Each span is whole periods, so what is left still starts at the key's phase.
    i += xorSpansSse2(data + i, n - i, phased);
    for (size_t t = 0; i < n; ++i, ++t)
        data[i] ^= phased[t];
}

} // namespace veltane
