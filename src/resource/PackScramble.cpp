// The XOR tables of pack archives.
#include "resource/PackScramble.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstring>

namespace veltane {

const uint8_t packIndexTable[PACK_TABLE_SIZE] = {0x5A, 0x3C, 0x96, 0x1E, 0xA7, 0x42, 0xD8, 0x6B, 0x0F, 0xE1,
                                                 0x74, 0x2D, 0xB9, 0x58, 0xC3, 0x8E, 0x17, 0x6A, 0xF0, 0x35};

void computePackDataTable(const uint8_t *indexBlock, size_t size, uint8_t table[PACK_TABLE_SIZE]) {
    boost::uuids::detail::sha1 hash;
    if (size > 0) hash.process_bytes(indexBlock, size);
    boost::uuids::detail::sha1::digest_type digest;
    hash.get_digest(digest);
    for (int word = 0; word < 5; ++word)
        for (int byte = 0; byte < 4; ++byte)
            table[word * 4 + byte] = static_cast<uint8_t>(digest[word] >> (24 - 8 * byte));
}

void xorWithPackTable(uint8_t *data, size_t n, const uint8_t table[PACK_TABLE_SIZE], uint64_t position) {
    size_t phase = static_cast<size_t>(position % PACK_TABLE_SIZE);
    // Entries are read in large blocks: XOR 80 bytes (four table periods) at a time from
    // a key that starts at the right phase, so the compiler can use wide words.
    const size_t span = 4 * PACK_TABLE_SIZE;
    uint8_t key[span + PACK_TABLE_SIZE];
    for (size_t i = 0; i < sizeof key; ++i) key[i] = table[i % PACK_TABLE_SIZE];
    const uint8_t *phased = key + phase;
    size_t i = 0;
    for (; i + span <= n; i += span) {
        uint64_t words[span / 8], keys[span / 8];
        std::memcpy(words, data + i, span);
        std::memcpy(keys, phased, span);
        for (size_t w = 0; w < span / 8; ++w) words[w] ^= keys[w];
        std::memcpy(data + i, words, span);
    }
    for (size_t t = 0; i < n; ++i, ++t) data[i] ^= phased[t];
}

} // namespace veltane
