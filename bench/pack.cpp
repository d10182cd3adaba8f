// Archive entry reads against plain open() + read() + close() of the same bytes as loose files,
// for entries of 4 KiB, 100 KiB and 10 MiB, from a plain and from a scrambled archive. The game
// folder holds only the archives, so every engine open first asks for a loose file, as a
// shipped game's opens do.
#include "BenchSupport.h"

#include "platform/OsPath.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "resource/VeltanePackFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace veltane;
namespace fs = std::filesystem;

namespace {

struct SizeClass {
    const char *label;
    size_t entrySize;
    int entryCount;
};

const SizeClass sizeClasses[] = {
    {"4 KiB", 4 * 1024, 5000},
    {"100 KiB", 100 * 1024, 500},
    {"10 MiB", 10 * 1024 * 1024, 6},
};

struct Entries {
    std::vector<std::string> engineNames; // "s1\\d03\\file0012.bin"
    std::vector<std::string> loosePaths;  // absolute OS paths of the same bytes
    uint64_t bytes = 0;
};

std::vector<char> buffer(64 * 1024);

void fail(const char *what, const std::string &name) {
    std::fprintf(stderr, "%s %s\n", what, name.c_str());
    std::exit(1);
}

// Writes the file out and drops it from the page cache: the first reads then bring the loose
// files and the archives back the same way (readahead), so neither side is measured on pages
// cached the way they happened to be written.
void dropFromPageCache(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readThroughEngine(const Entries &entries) {
    uint64_t total = 0;
    for (const std::string &name : entries.engineNames) {
        CVeltanePackFile file;
        if (file.open(name))
            fail("cannot open", name);
        uint32_t n;
        while ((n = file.read(buffer.data(), static_cast<uint32_t>(buffer.size()))) > 0)
            total += n;
    }
    if (total != entries.bytes)
        fail("short read through the engine", entries.engineNames.front());
}

void readLoose(const Entries &entries) {
    uint64_t total = 0;
    for (const std::string &path : entries.loosePaths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail("cannot open", path);
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
            total += static_cast<uint64_t>(n);
        ::close(fd);
    }
    if (total != entries.bytes)
        fail("short read of", entries.loosePaths.front());
}

} // namespace

int main() {
    fs::path root = fs::temp_directory_path() / ("veltane-bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(root / "loose");
    fs::create_directories(root / "archives");

    std::mt19937 random(12345);
    std::vector<Entries> classes(std::size(sizeClasses));
    std::vector<PackWriterEntry> packEntries;
    for (size_t c = 0; c < std::size(sizeClasses); ++c) {
        const SizeClass &size = sizeClasses[c];
        std::string data(size.entrySize, '\0');
        for (int i = 0; i < size.entryCount; ++i) {
            for (char &ch : data)
                ch = static_cast<char>(random());
            char name[64];
            std::snprintf(name, sizeof name, "s%zu\\d%02d\\file%04d.bin", c, i % 40, i);
            std::string relative = name;
            std::replace(relative.begin(), relative.end(), '\\', '/');
            fs::path loose = root / "loose" / relative;
            fs::create_directories(loose.parent_path());
            std::ofstream(loose, std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(data.size()));
            classes[c].engineNames.push_back(name);
            classes[c].loosePaths.push_back(loose.string());
            classes[c].bytes += size.entrySize;
            packEntries.push_back({name, std::string(), loose.string()});
        }
    }
    const char *archiveNames[2] = {"plain.pfs", "scrambled.pfs"};
    const int versions[2] = {6, 9};
    for (int kind = 0; kind < 2; ++kind) {
        PackWriterOptions options;
        options.version = versions[kind];
        std::string error;
        if (writePackArchive((root / "archives" / archiveNames[kind]).string(), packEntries, options,
                             &error)) {
            std::fprintf(stderr, "cannot write the archives: %s\n", error.c_str());
            return 1;
        }
    }

    for (const Entries &entries : classes)
        for (const std::string &path : entries.loosePaths)
            dropFromPageCache(path);
    for (const char *archive : archiveNames)
        dropFromPageCache((root / "archives" / archive).string());

    bench::printLoad();
    const bench::Unit megabytes{"MB/s", 1.0 / (1024.0 * 1024.0), true};
    platform::setGameDataFolder((root / "archives").string());
    bool allMet = true;
    for (int kind = 0; kind < 2; ++kind) {
        clearPackCaches();
        setRootPackPath(archiveNames[kind]);
        for (size_t c = 0; c < classes.size(); ++c) {
            const Entries &entries = classes[c];
            readThroughEngine(entries); // loads the index; warms the page cache
            readLoose(entries);
            PackCounters before = getPackCounters();
            // Work units are bytes, so the figures read as MB/s.
            bench::Pair pair = bench::sideBySide(
                9, static_cast<double>(entries.bytes), [&] { readThroughEngine(entries); },
                [&] { readLoose(entries); });
            PackCounters after = getPackCounters();
            if (after.indexLoads != before.indexLoads || after.subArchiveProbes != before.subArchiveProbes) {
                std::fprintf(stderr, "opens of an indexed archive loaded indexes or probed sub-archives\n");
                return 1;
            }
            std::string what = std::string("archive read, ") + sizeClasses[c].label + " entries, " +
                               (kind == 0 ? "plain" : "scrambled");
            allMet &= bench::printRatioLine(what, "read()", megabytes, pair, 0.9);
        }
    }

    std::error_code ignored;
    fs::remove_all(root, ignored);
    (void)allMet; // a missed aim shows in its line; scripts/bench runs the other benchmarks still
    return 0;
}
