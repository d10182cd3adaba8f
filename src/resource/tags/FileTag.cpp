// The file tag: copying game data out to the disk, deleting files and emptying the
// pack-archive caches.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "resource/FileSystem.h"
#include "resource/PackFile.h"
#include "resource/VeltanePackFile.h"
#include "script/Veltane.h"

namespace veltane {

namespace {

constexpr uint32_t COPY_BLOCK = 1048576;

enum class CopyResult { Copied, SourceMissing, DestinationFailed, SameFile };

// The OS path of the file that holds what src opened: the loose file or the archive.
std::string underlyingOsPath(const CFile &source, int code) {
    const std::string osPath = platform::toOsPath(source.getPath(), code);
    const std::string actual = platform::findPathCaseInsensitive(osPath);
    return actual.empty() ? osPath : actual;
}

CopyResult copyGameFile(const std::string &src, const std::string &dst, int code) {
    CVeltanePackFile source;
    source.setCharset(code);
    if (source.open(src))
        return CopyResult::SourceMissing;
    // Creating the destination empties it: a file copied onto itself (or an entry onto its
    // own archive) would be gone before it was read.
    const std::string dstOsPath = platform::toOsPath(dst, code);
    if (platform::isSameFile(underlyingOsPath(source, code), dstOsPath))
        return CopyResult::SameFile;
    FILE *out = nullptr;
    if (createFileWithDirectories(dst, &out, code)) {
        source.close();
        return CopyResult::DestinationFailed;
    }
    const int64_t size = source.getSize();
    std::vector<unsigned char> buffer(COPY_BLOCK);
    int64_t copied = 0;
    CopyResult result = CopyResult::Copied;
    // Counts what was read, so a source that ends early cannot loop or leave a gap unseen.
    while (copied < size) {
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(size - copied, COPY_BLOCK));
        const uint32_t got = source.read(buffer.data(), want);
        if (got == 0) {
            result = CopyResult::SourceMissing;
            break;
        }
        if (std::fwrite(buffer.data(), 1, got, out) != got) {
            result = CopyResult::DestinationFailed;
            break;
        }
        copied += got;
    }
    if (std::fclose(out) != 0 && result == CopyResult::Copied)
        result = CopyResult::DestinationFailed;
    source.close();
    // A partial copy is not left behind (a device named as destination is never removed).
    if (result != CopyResult::Copied && platform::isRegularFile(dstOsPath))
        platform::removeFile(dstOsPath);
    return result;
}

} // namespace

void CVeltane::tagFile(CScriptBlock &block, bool) {
    const std::string command = getAttribute(block, "command");
    if (command == "copy") {
        switch (copyGameFile(getAttribute(block, "src"), getAttribute(block, "dst"), scriptEncoding)) {
        case CopyResult::SourceMissing:
            reportError(1, block, "ファイルが見つかりません。");
            break;
        case CopyResult::DestinationFailed:
            reportError(1, block, "書き込み先ファイルが作成できません。");
            break;
        case CopyResult::Copied:
        case CopyResult::SameFile:
            break;
        }
    } else if (command == "delete") {
        removeFile(getAttribute(block, "target"), scriptEncoding);
    } else if (command == "clear_cache") {
        // Takes packLock itself.
        clearPackCaches();
    }
}

} // namespace veltane
