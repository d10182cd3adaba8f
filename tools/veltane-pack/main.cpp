// veltane-pack: packs a folder into a pack archive of any version, a patch archive, or an
// archive appended to an executable.
#include "platform/Charset.h"
#include "resource/PackWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace veltane;
namespace fs = std::filesystem;

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: veltane-pack [options] FOLDER OUTPUT\n"
                 "  --version N     archive version 0-9 (default 6; 3, 5, 7, 9 scramble the index,\n"
                 "                  4, 5, 8, 9 the entry data)\n"
                 "  --patch N       write OUTPUT.NNN, patch number N (0-999), instead of OUTPUT\n"
                 "  --append EXE    write EXE followed by the archive (MZ or ELF executables)\n"
                 "  --trailer       with an MZ executable, keep the archive start in the last 4\n"
                 "                  bytes instead of at offset 28\n"
                 "  --charset C     encoding of the entry names: sjis (default) or utf8\n");
}

// Reads a whole decimal number within [low, high] and returns true on success. Empty text and
// trailing characters both fail: "6" gives 6, while "6a" or "" return false and leave out
// untouched.
bool parseNumber(const char *text, int low, int high, int &out) {
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (!*text || *end || value < low || value > high) return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    PackWriterOptions options;
    int patch = -1;
    int charset = CHARSET_SHIFT_JIS;
    std::string appendTo;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option whose value is missing matches none of the branches below, so it falls to the
        // catch-all for unknown options: usage and exit status 2.
        bool hasValue = i + 1 < argc;
        if (arg == "--version" && hasValue) {
            // The comma operator runs usage() and then returns 2. Status 2 marks a bad command
            // line; status 1 marks a failure while packing.
            if (!parseNumber(argv[++i], 0, 9, options.version)) return usage(), 2;
        } else if (arg == "--patch" && hasValue) {
            if (!parseNumber(argv[++i], 0, 999, patch)) return usage(), 2;
        } else if (arg == "--append" && hasValue) {
            appendTo = argv[++i];
        } else if (arg == "--trailer") {
            options.startAtOffset28 = false;
        } else if (arg == "--charset" && hasValue) {
            std::string value = argv[++i];
            if (value == "sjis")
                charset = CHARSET_SHIFT_JIS;
            else if (value == "utf8")
                charset = CHARSET_UTF8;
            else
                return usage(), 2;
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            usage();
            return 2;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return usage(), 2;
    const fs::path folder = fs::u8path(positional[0]);
    std::string output = positional[1];
    if (patch >= 0) {
        char suffix[8];
        // Patch 7 gives ".007". The largest, 999, needs five bytes with the terminator, which fits
        // the buffer.
        std::snprintf(suffix, sizeof suffix, ".%03d", patch);
        output += suffix;
    }

    std::error_code failure;
    if (!fs::is_directory(folder, failure)) {
        std::fprintf(stderr, "veltane-pack: %s is not a folder\n", positional[0].c_str());
        return 1;
    }
    std::vector<PackWriterEntry> entries;
    // The walk stops at the first error and leaves it in failure for the check after the loop, so
    // nothing is written when the folder cannot be fully listed.
    for (fs::recursive_directory_iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
        if (!it->is_regular_file()) continue;
        // Names are relative to the folder and use forward slashes, e.g. "bgm/title.ogg". After
        // conversion to the chosen charset the slashes become backslashes, giving "bgm\title.ogg".
        std::string relative = fs::relative(it->path(), folder).generic_u8string();
        std::string name = charset == CHARSET_UTF8 ? relative : platform::utf8ToEngine(relative, charset);
        std::replace(name.begin(), name.end(), '/', '\\');
        // Each entry holds the archive name, an empty second field and the UTF-8 path its data is
        // read from.
        entries.push_back({name, std::string(), it->path().u8string()});
    }
    if (failure) {
        std::fprintf(stderr, "veltane-pack: cannot list %s: %s\n", positional[0].c_str(), failure.message().c_str());
        return 1;
    }
    if (!appendTo.empty()) {
        std::ifstream in(fs::u8path(appendTo), std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "veltane-pack: cannot read %s\n", appendTo.c_str());
            return 1;
        }
        // Reads the whole executable as raw bytes into the stub that goes before the archive.
        options.stub.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    std::string absolute = fs::absolute(fs::u8path(output)).u8string();
    // A true result counts as failure, and the reason is left in error.
    if (writePackArchive(absolute, entries, options, &error)) {
        std::fprintf(stderr, "veltane-pack: %s\n", error.c_str());
        return 1;
    }
    // Reports the final name, including any patch suffix.
    std::printf("%s: %zu entries, version %d\n", output.c_str(), entries.size(), options.version);
    return 0;
}
