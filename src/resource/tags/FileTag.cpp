// The file tag: copying game data out to the disk (whole or not at all), deleting files and
// emptying the pack-archive caches.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/FileSystem.h"
#include "resource/PackFile.h"
#include "resource/SaveFolder.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"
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

// The name below the save folder of the OS path dstOsPath, when the folder it goes to lies in
// the save folder (links on the way followed, as the copy follows them); "" otherwise, and
// where the save folder is the game folder (or holds it), whose files are all the game's.
std::string nameInSaveFolder(const std::string &dstOsPath, int code) {
    const std::string filePart = dstOsPath.substr(dstOsPath.find_last_of('/') + 1);
    if (filePart.empty() || filePart == "." || filePart == ".." ||
        trust::placeOfSaveFolder() == trust::SaveFolderPlace::IsGame)
        return std::string();
    const std::string folder = trust::resolvePath(getSaveFolderOsPath(code));
    const std::string parent = trust::resolvePath(platform::parentFolder(dstOsPath));
    if (!trust::isInsideFolder(folder, parent))
        return std::string();
    const size_t below = folder.size() + (folder.back() == '/' ? 0 : 1);
    const std::string relative = parent.size() > below ? parent.substr(below) + "/" + filePart : filePart;
    return platform::utf8ToEngine(relative, code);
}

CopyResult copyGameFile(const std::string &src, const std::string &dst, int code, trust::CSaveTrust &trust) {
    if (const auto &standIn = getOutsideActions().copyFile)
        return standIn(src, dst) ? CopyResult::DestinationFailed : CopyResult::Copied;
    checkRealOutsideAct("file copy");
    // A copy into the save folder is a write of the game's there: what stands in the way at the
    // name (a link, a folder, a pipe) is set aside first. A foreign save the player declined at
    // the destination is kept beside.
    const std::string inSaveFolder = nameInSaveFolder(platform::toOsPath(dst, code), code);
    if (!inSaveFolder.empty() && trust.makeWayFor(inSaveFolder))
        return CopyResult::DestinationFailed;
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
