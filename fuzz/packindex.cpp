// Fuzzes archive index loading (every version, appended archives) and reading the entries of
// whatever index loads: the input is written as an archive file and opened.
#include "platform/OsPath.h"
#include "resource/PackFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace veltane;

namespace {

std::string folder;

void removeFolder() {
    std::remove((folder + "/a.pfs").c_str());
    rmdir(folder.c_str());
}

void prepare() {
    if (!folder.empty()) return;
    char pattern[] = "/tmp/veltane-fuzz-pack-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    folder = pattern;
    platform::setGameDataFolder(folder);
    std::atexit(removeFolder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare();
    FILE *out = std::fopen((folder + "/a.pfs").c_str(), "wb");
    if (!out) return 0;
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);

    clearPackCaches();
    CPackFile loader;
    // Loaded as a nested archive so that no patch numbers are probed; opens then find it in
    // the cache.
    std::shared_ptr<CPackFile::CPackFileInfo> info = loader.loadIndex("a.pfs", true);
    if (!info) return 0;
    setRootPackPath("a.pfs");
    int opened = 0;
    char buffer[256];
    for (const auto &item : info->index) {
        if (++opened > 32) break;
        CPackFile file;
        if (file.open(item.first)) continue;
        while (file.read(buffer, sizeof buffer) > 0) {
        }
        file.seek(-3, SEEK_END);
        file.seek(5, SEEK_CUR);
        file.tell();
        file.read(buffer, sizeof buffer);
        file.setRawMode(true);
        file.seek(1, SEEK_SET);
        file.read(buffer, 7);
    }
    return 0;
}
