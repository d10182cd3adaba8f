// Writes pack archives of every version (the packing tool, the tests and the benchmarks build
// their archives with it). It is the only writer of the inline-table object-stream layout.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace veltane {

struct PackWriterEntry {
    std::string name;       // entry name as the engine looks it up ('\' separators, engine encoding)
    std::string data;       // the bytes, unless sourcePath is set
    std::string sourcePath; // an OS path to copy the bytes from
};

struct PackWriterOptions {
    int version = 6; // 0 to 9
    // Bytes written before the archive: an executable ("MZ" or ELF) the archive is appended to.
    std::string stub;
    // For an "MZ" stub: record the archive start at offset 28 (true) or, with a zero there, in
    // the last 4 bytes of the file (false). ELF stubs always use the last 4 bytes.
    bool startAtOffset28 = true;
};

// Writes the entries (sorted by name) as an archive at osPath. Returns true on failure and
// then describes it in *error when given.
bool writePackArchive(const std::string &osPath, std::vector<PackWriterEntry> entries,
                      const PackWriterOptions &options, std::string *error = nullptr);

} // namespace veltane
