// The two 20-byte XOR tables of pack archives. They are obfuscation, not protection: the
// index table must be known before system.ini can be read, so it is a constant in this
// source, and each archive's data table is derived from bytes stored in the archive itself.
#pragma once
#include <cstddef>
#include <cstdint>

namespace veltane {

enum { PACK_TABLE_SIZE = 20 };

// The process-wide table that index blocks of versions 3, 5, 7 and 9 are XORed with. The
// engine and the packing tool both use this one definition.
extern const uint8_t packIndexTable[PACK_TABLE_SIZE];

// The data table of an archive: the SHA-1 digest of its index block as stored in the file.
void computePackDataTable(const uint8_t *indexBlock, size_t size, uint8_t table[PACK_TABLE_SIZE]);

// XORs n bytes with the table; the first byte sits at position `position` of its block, so
// byte i uses table[(position + i) mod 20]. Applying it twice restores the bytes.
void xorWithPackTable(uint8_t *data, size_t n, const uint8_t table[PACK_TABLE_SIZE], uint64_t position);

} // namespace veltane
