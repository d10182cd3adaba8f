// The file tag: copying game data out to the disk (whole or not at all), deleting files and
// emptying the pack-archive caches.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/FileSystem.h"
#include "resource/PackFile.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/SaveTrust.h"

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

CopyResult copyGameFile(const std::string &src, const std::string &dst, int code, trust::CSaveTrust &trust) {
    if (const auto &standIn = getOutsideActions().copyFile)
        return standIn(src, dst) ? CopyResult::DestinationFailed : CopyResult::Copied;
    checkRealOutsideAct("file copy");
    // A foreign save the player declined at the destination is kept beside first.
    if (trust.keepDeclinedFileBeside(platform::toOsPath(dst, code)))
        return CopyResult::DestinationFailed;
    CVeltanePackFile source;
    source.setCharset(code);
    if (source.open(src))
        return CopyResult::SourceMissing;
    // Renaming the copy over its own source (or an entry over its own archive) would lose
    // what it was copied from.
    const std::string dstOsPath = platform::toOsPath(dst, code);
    if (platform::isSameFile(underlyingOsPath(source, code), dstOsPath))
        return CopyResult::SameFile;
    const int64_t size = source.getSize();
    std::vector<unsigned char> buffer(COPY_BLOCK);
    bool readFailed = false;
    // The copy goes to a temporary file that replaces the destination only once every byte
    // was read and written, so a failed copy leaves an existing destination as it was. A
    // loose file's copy has its permission bits, as far as the umask allows (an archive
    // entry has none: the destination's are kept, or a new file's given).
    const bool failed = writeFileReplacing(
        dst,
        [&](FILE *out) {
            // Counts what was read, so a source that ends early cannot loop or leave a gap.
            int64_t copied = 0;
            while (copied < size) {
                const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(size - copied, COPY_BLOCK));
                const uint32_t got = source.read(buffer.data(), want);
                if (got == 0) {
                    readFailed = true;
                    return true;
                }
                if (std::fwrite(buffer.data(), 1, got, out) != got)
                    return true;
                copied += got;
            }
            return false;
        },
        code, source.getLoosePermissions());
    source.close();
    if (!failed)
        return CopyResult::Copied;
    return readFailed ? CopyResult::SourceMissing : CopyResult::DestinationFailed;
}

} // namespace

void CVeltane::tagFile(CScriptBlock &block, bool) {
    const std::string command = getAttribute(block, "command");
    if (command == "copy") {
        switch (copyGameFile(getAttribute(block, "src"), getAttribute(block, "dst"), scriptEncoding,
                             saveData->trust())) {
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
        const std::string target = getAttribute(block, "target");
        if (const auto &standIn = getOutsideActions().removeFile) {
            standIn(target);
        } else {
            checkRealOutsideAct("file delete");
            removeFile(target, scriptEncoding);
        }
    } else if (command == "clear_cache") {
        // Takes packLock itself.
        clearPackCaches();
    }
}

} // namespace veltane
