// Reading every entry of a 200 MB archive of 2,000 entries (plain and scrambled) against
// reading the same files loose; prints the archive/loose time ratios.
#include "platform/OsPath.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "resource/VeltanePackFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace veltane;
namespace fs = std::filesystem;

namespace {

const int entryCount = 2000;
const size_t entrySize = 100 * 1024; // 2,000 x 100 KB = 200 MB
const int rounds = 3;

std::string entryName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d\\file%04d.bin", i % 40, i);
    return name;
}

// Opens and reads every entry through the engine's file class; returns the best time in
// seconds over the rounds and checks the byte count.
double readAll(const std::vector<std::string> &names, uint64_t expectedBytes) {
    std::vector<char> buffer(64 * 1024);
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        uint64_t total = 0;
        for (const std::string &name : names) {
            CVeltanePackFile file;
            if (file.open(name)) {
                std::fprintf(stderr, "cannot open %s\n", name.c_str());
                std::exit(1);
            }
            uint32_t n;
            while ((n = file.read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0) total += n;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (total != expectedBytes) {
            std::fprintf(stderr, "read %llu bytes, expected %llu\n", static_cast<unsigned long long>(total),
                         static_cast<unsigned long long>(expectedBytes));
            std::exit(1);
        }
        best = std::min(best, seconds);
    }
    return best;
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("veltane-bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(root / "loose");
    fs::create_directories(root / "archives");

    std::mt19937 random(12345);
    std::vector<std::string> names;
    std::vector<PackWriterEntry> entries;
    std::string data(entrySize, '\0');
    for (int i = 0; i < entryCount; ++i) {
        for (char &c : data) c = static_cast<char>(random());
        std::string name = entryName(i);
        std::string relative = name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        fs::path loose = root / "loose" / relative;
        fs::create_directories(loose.parent_path());
        std::ofstream(loose, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        names.push_back(name);
        entries.push_back({name, std::string(), loose.string()});
    }
    PackWriterOptions options;
    std::string error;
    options.version = 6;
    if (writePackArchive((root / "archives" / "plain.pfs").string(), entries, options, &error) ||
        (options.version = 9, writePackArchive((root / "archives" / "scrambled.pfs").string(), entries, options, &error))) {
        std::fprintf(stderr, "cannot write the archives: %s\n", error.c_str());
        return 1;
    }
    const uint64_t totalBytes = static_cast<uint64_t>(entryCount) * entrySize;

    // Loose files: no archive at all.
    platform::setGameDataFolder((root / "loose").string());
    setRootPackPath("");
    clearPackCaches();
    readAll(names, totalBytes); // warm the page cache
    double loose = readAll(names, totalBytes);

    // Archives: the game folder holds only the archive, so every open first probes for a
    // loose file and then finds the entry in the indexed archive.
    platform::setGameDataFolder((root / "archives").string());
    double archive[2];
    const char *archiveNames[2] = {"plain.pfs", "scrambled.pfs"};
    for (int kind = 0; kind < 2; ++kind) {
        clearPackCaches();
        setRootPackPath(archiveNames[kind]);
        readAll(names, totalBytes);
        PackCounters before = getPackCounters();
        archive[kind] = readAll(names, totalBytes);
        PackCounters after = getPackCounters();
        if (after.indexLoads != before.indexLoads || after.subArchiveProbes != before.subArchiveProbes) {
            std::fprintf(stderr, "opens of an indexed archive loaded indexes or probed sub-archives\n");
            return 1;
        }
    }

    const double megabytes = static_cast<double>(totalBytes) / (1024.0 * 1024.0);
    std::printf("%d entries, %.0f MB, best of %d rounds\n", entryCount, megabytes, rounds);
    std::printf("loose files        %7.3f s  %8.1f MB/s\n", loose, megabytes / loose);
    std::printf("archive, plain     %7.3f s  %8.1f MB/s  ratio archive/loose %.2f\n", archive[0],
                megabytes / archive[0], archive[0] / loose);
    std::printf("archive, scrambled %7.3f s  %8.1f MB/s  ratio archive/loose %.2f\n", archive[1],
                megabytes / archive[1], archive[1] / loose);

    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
