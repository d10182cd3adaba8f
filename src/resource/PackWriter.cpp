// The pack archive writer.
#include "resource/PackWriter.h"

#include "platform/OsFile.h"
#include "resource/PackFile.h"
#include "resource/PackScramble.h"
#include "resource/Serializer.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace veltane {

namespace {

// Stores the value as four little-endian bytes, so 0x01020304 becomes 04 03 02 01.
void putWord(std::string &out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Writes a length-prefixed string: "ab" becomes 02 00 00 00 'a' 'b'.
void putString(std::string &out, const std::string &text) {
    putWord(out, static_cast<uint32_t>(text.size()));
    out += text;
}

// The index block of versions 1 to 9 (before index scrambling).
std::string buildIndex(int version, const std::vector<PackWriterEntry> &entries,
                       const std::vector<int64_t> &offsets, const std::vector<int64_t> &sizes) {
    // Versions 6 to 9 serialize the entry count and then a name and a CFileInfo per entry. The
    // archivePath is left empty because the reader knows which archive it opened.
    if (version >= 6) {
        CSerializer writer;
        writer.writeInt32(static_cast<int32_t>(entries.size()), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            CPackFile::CFileInfo info("", static_cast<int32_t>(offsets[i]), static_cast<int32_t>(sizes[i]));
            writer.writeString(entries[i].name, 0);
            writer.writeObject(info, 0);
        }
        std::shared_ptr<CMemory> block = writer.finish();
        return std::string(reinterpret_cast<const char *>(block->getData()), static_cast<size_t>(block->getSize()));
    }
    // Inline key tables: the root's (empty) table first; each nested object starts with its
    // length counted from after the length word, and its own (empty) table.
    std::string out;
    putWord(out, 0);
    putWord(out, static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        putString(out, entries[i].name);
        // From version 2 on, the offset and size sit inside a nested object preceded by its
        // length. The object holds an empty key table, an empty string, the offset and the size,
        // so its length word is 4+4+4+4 = 16. Version 1 writes the offset and size bare.
        if (version >= 2) {
            std::string object;
            putWord(object, 0); // no keyed fields
            putString(object, "");
            putWord(object, static_cast<uint32_t>(offsets[i]));
            putWord(object, static_cast<uint32_t>(sizes[i]));
            putWord(out, static_cast<uint32_t>(object.size()));
            out += object;
        } else {
            putWord(out, static_cast<uint32_t>(offsets[i]));
            putWord(out, static_cast<uint32_t>(sizes[i]));
        }
    }
    return out;
}

// Closes the file when an early return leaves it open. The success path closes it itself and
// clears file so it is not closed twice.
struct OutputFile {
    FILE *file = nullptr;
    ~OutputFile() {
        if (file) std::fclose(file);
    }
    bool write(const void *data, size_t n) { return std::fwrite(data, 1, n, file) == n; }
};

// Returns true so that callers can write "return fail(...)" under the true-means-failure
// convention.
bool fail(std::string *error, const std::string &message) {
    if (error) *error = message;
    return true;
}

} // namespace

// Writes the archive to osPath and returns true on failure, with the reason in error when it is
// non-null. It works in this order: it checks the version and names, validates the executable
// stub, measures each entry, lays out the offsets, builds the header or index, writes the stub and
// head, then the entry data, and finally the optional trailer.
bool writePackArchive(const std::string &osPath, std::vector<PackWriterEntry> entries,
                      const PackWriterOptions &options, std::string *error) {
    const int version = options.version;
    if (version < 0 || version > 9) return fail(error, "version must be 0 to 9");
    // Sorting puts equal names next to each other, so comparing neighbours finds every duplicate.
    std::sort(entries.begin(), entries.end(),
              [](const PackWriterEntry &a, const PackWriterEntry &b) { return a.name < b.name; });
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].name == entries[i - 1].name) return fail(error, "duplicate entry name " + entries[i].name);

    std::string stub = options.stub;
    const bool mz = stub.size() >= 2 && stub[0] == 'M' && stub[1] == 'Z';
    const bool elf = stub.size() >= 4 && stub.compare(0, 4, "\x7F" "ELF") == 0;
    if (!stub.empty() && !mz && !elf) return fail(error, "the executable must begin with MZ or an ELF header");
    // Bytes 28 to 31 of an MZ stub are overwritten below, so the stub must reach past them.
    if (mz && stub.size() < 32) return fail(error, "an MZ executable needs at least 32 bytes");
    // An ELF stub always gets a trailer. An MZ stub gets one unless the archive start is to be
    // recorded at offset 28 instead.
    const bool trailer = elf || (mz && !options.startAtOffset28);
    const int64_t archiveStart = static_cast<int64_t>(stub.size());

    std::vector<int64_t> sizes;
    for (const PackWriterEntry &entry : entries) {
        int64_t size = static_cast<int64_t>(entry.data.size());
        // A sourcePath takes precedence over data; its size is taken from the file as it is now.
        if (!entry.sourcePath.empty()) {
            FILE *source = platform::openFileForReading(entry.sourcePath);
            if (!source) return fail(error, "cannot read " + entry.sourcePath);
            std::fseek(source, 0, SEEK_END);
            size = std::ftell(source);
            std::fclose(source);
        }
        sizes.push_back(size);
    }

    // Lay the data out after the index; version 0 offsets count from the archive start,
    // the others are file positions.
    std::vector<int64_t> offsets(entries.size(), 0);
    std::string head = "pf";
    head.push_back(static_cast<char>('0' + version));
    int64_t dataStart;
    std::string index;
    // Version 0 has a fixed header: "pf0" (3 bytes), the count (4), then 268 bytes per entry (a
    // 260-byte name, an offset and a size). Its offsets are relative to the archive start, so two
    // entries start their data at 543.
    if (version == 0) {
        dataStart = 3 + 4 + 268 * static_cast<int64_t>(entries.size());
    } else {
        // This first index is built with zero offsets only to measure it. It is rebuilt below with
        // the real offsets, which relies on its size not depending on the offset values.
        index = buildIndex(version, entries, offsets, sizes);
        dataStart = archiveStart + 3 + 4 + static_cast<int64_t>(index.size());
    }
    int64_t next = dataStart;
    for (size_t i = 0; i < entries.size(); ++i) {
        offsets[i] = next;
        next += sizes[i];
    }
    // Version 0 offsets exclude the stub, so the stub is added back before comparing the end of
    // the file with INT32_MAX.
    if ((version == 0 ? archiveStart + next : next) > INT32_MAX) return fail(error, "the archive would exceed 2 GB");

    uint8_t dataTable[PACK_TABLE_SIZE] = {};
    const bool dataScrambled = version == 4 || version == 5 || version == 8 || version == 9;
    if (version == 0) {
        putWord(head, static_cast<uint32_t>(entries.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            // Shorter names are padded with NULs; a name of exactly 260 bytes is stored with no
            // terminator.
            if (entries[i].name.size() > 260) return fail(error, "name longer than 260 bytes: " + entries[i].name);
            std::string field = entries[i].name;
            field.resize(260, '\0');
            head += field;
            putWord(head, static_cast<uint32_t>(offsets[i]));
            putWord(head, static_cast<uint32_t>(sizes[i]));
        }
    } else {
        // The index is XORed first and the data table is hashed afterwards, because the table must
        // be the digest of the index block exactly as stored. Versions 5 and 9 need both steps.
        index = buildIndex(version, entries, offsets, sizes);
        if (version == 3 || version == 5 || version == 7 || version == 9)
            xorWithPackTable(reinterpret_cast<uint8_t *>(&index[0]), index.size(), packIndexTable, 0);
        if (dataScrambled)
            computePackDataTable(reinterpret_cast<const uint8_t *>(index.data()), index.size(), dataTable);
        putWord(head, static_cast<uint32_t>(index.size()));
        head += index;
    }

    if (mz) {
        // With a trailer, zero is written at offset 28; otherwise the archive start is stored
        // there in little-endian order.
        uint32_t recorded = trailer ? 0 : static_cast<uint32_t>(archiveStart);
        for (int i = 0; i < 4; ++i) stub[28 + i] = static_cast<char>(recorded >> (8 * i));
    }
    OutputFile out;
    out.file = platform::createFileForWriting(osPath);
    if (!out.file) return fail(error, "cannot create " + osPath);
    if (!out.write(stub.data(), stub.size()) || !out.write(head.data(), head.size()))
        return fail(error, "cannot write " + osPath);

    std::vector<uint8_t> buffer(1 << 20);
    for (size_t i = 0; i < entries.size(); ++i) {
        const PackWriterEntry &entry = entries[i];
        FILE *source = entry.sourcePath.empty() ? nullptr : platform::openFileForReading(entry.sourcePath);
        if (!entry.sourcePath.empty() && !source) return fail(error, "cannot read " + entry.sourcePath);
        int64_t done = 0;
        while (done < sizes[i]) {
            size_t part = static_cast<size_t>(std::min<int64_t>(sizes[i] - done, static_cast<int64_t>(buffer.size())));
            if (source) {
                if (std::fread(buffer.data(), 1, part, source) != part) {
                    std::fclose(source);
                    return fail(error, "cannot read " + entry.sourcePath);
                }
            } else {
                std::memcpy(buffer.data(), entry.data.data() + done, part);
            }
            // The position passed is the offset within the entry, so the table phase carries
            // across chunks. The second 1 MiB chunk starts at 1048576, which is phase 16 of the
            // 20-byte table.
            if (dataScrambled) xorWithPackTable(buffer.data(), part, dataTable, static_cast<uint64_t>(done));
            if (!out.write(buffer.data(), part)) {
                if (source) std::fclose(source);
                return fail(error, "cannot write " + osPath);
            }
            done += static_cast<int64_t>(part);
        }
        if (source) std::fclose(source);
    }
    // The trailer is the archive start as a final four-byte word, placed after all the entry data.
    if (trailer) {
        std::string start;
        putWord(start, static_cast<uint32_t>(archiveStart));
        if (!out.write(start.data(), 4)) return fail(error, "cannot write " + osPath);
    }
    // Buffered write errors can first show up when the file is closed, so the result of fclose is
    // checked.
    if (std::fclose(out.file) != 0) {
        out.file = nullptr;
        return fail(error, "cannot write " + osPath);
    }
    out.file = nullptr;
    return false;
}

} // namespace veltane
