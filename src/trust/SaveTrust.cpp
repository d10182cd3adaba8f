// The trust of one running game in its saves: key, identity, origin, marked writes and the
// declined files.
#include "trust/SaveTrust.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"
#include "resource/Memory.h"
#include "resource/SaveFolder.h"
#include "resource/StringFunctions.h"
#include "trust/GamePaths.h"

namespace veltane {
namespace trust {

namespace {

// The names in these lines are a save's or a download's, as they are: shown escaped and cut to
// a line's worth (loggableText).
const char *const kDeclined =
    "%s: 別の環境のセーブデータの読み込みが許可されなかったため、読み込みませんでした。";
const char *const kKept = "%s: 読み込まなかった別の環境のセーブデータを %s として残しました。";
const char *const kNotKept =
    "%s: 読み込まなかった別の環境のセーブデータを残せないため、このファイルを書き込みませんでした。";
const char *const kIdentityUnreadable =
    "ゲームの識別ファイル %s を読み込めないため、この起動ではゲームのフォルダ名でセーブデータを識別します。";
const char *const kIdentityRestored =
    "ゲームの識別ファイル %s がないか、使えないか、別のものに置き換えられていたため、"
    "このインストールがこのフォルダのセーブデータに使っていた識別で書き直しました。";
const char *const kIdentityRemade = "ゲームの識別ファイル %s を使えないため、新しい識別で作り直しました。";
const char *const kIdentityNotRestored =
    "ゲームの識別ファイル %s を書き直せないため、この起動ではこのインストールが覚えている識別を使います。";
const char *const kRecordDamaged = "ゲームの識別の記録 %s の壊れている部分を読み飛ばしました。";
const char *const kRecordUnusable = "ゲームの識別の記録 %s を使えないため(%s)、読み込みませんでした。";
const char *const kRecordNotWritten = "ゲームの識別の記録 %s を書き込めませんでした。";
const char *const kOverWrittenBound =
    "%s: 別の環境のセーブデータから来たタグがセーブフォルダに書き込める量の上限"
    "(%u ファイル、%llu バイト)を超えるため、書き込みませんでした。";
const char *const kRecordSetAside =
    "ゲームの識別の記録 %s を使えないため(%s)、そのまま %s として残し、読み込めた分で書き直しました。";
const char *const kRecordMadePrivate =
    "ゲームの識別の記録 %s を(%s)、読み込んだうえで所有者だけが読み書きできるファイルとして書き直しました。";
const char *const kRecordLockHeld =
    "ゲームの識別の記録のロック %s を別のプロセスが持ったままのため、%u ミリ秒待ったうえで"
    "記録を書き換えずに続けます。書き換えは次のセーブのときに改めて行います。";
const char *const kRecordLockUnavailable =
    "ゲームの識別の記録のロック %s を取れないため(%s)、ロックせずに記録を書き換えます。";
const char *const kRecordFolderDropped =
    "ゲームの識別の記録 %s が上限の %u バイトを超えるため、もうないフォルダ %s の識別を記録から外しました。";
const char *const kDeclinedForgotten =
    "%s: 読み込まなかった別の環境のセーブデータは1つのフォルダにつき %d 個まで覚えておくため、"
    "最も古いこのファイルを忘れました。以後、このファイルは残されずに上書きされることがあります。";
const char *const kChainFull = "%s: 残すための名前(.foreign から .foreign9 まで)がすべて使われているため、"
                               "最も古い %s を %s に移しました。";
const char *const kWaySetAside =
    "%s: この名前にあったファイルでないもの(シンボリックリンクなど)を、たどらずに %s として残しました。";
const char *const kWayNotSetAside =
    "%s: この名前にあるファイルでないもの(シンボリックリンクなど)を別の名前に移せないため、"
    "このファイルを書き込みませんでした。";
const char *const kWayNotForMarked =
    "%s: この名前にファイルでないもの(シンボリックリンクなど)があり、別の環境のセーブデータから来たタグは"
    "それを動かさないため、書き込みませんでした。";

// The largest file read when judging: a save container, whole.
constexpr uint32_t kMaxJudgedBytes = (256u << 20) + 12 + SAVE_SIGNATURE_BYTES;
// An identity file holds a short line.
constexpr uint32_t kMaxIdentityBytes = 256;
// What proving the identity by the folder's own saves looks at, at most: the entries of the
// folder's listing, the slots (the most recently written first, after the two global files),
// and the bytes put through the key's code for every candidate tried.
constexpr size_t kMaxListedEntries = 4096;
constexpr size_t kMaxProvingSlots = 16;
constexpr uint64_t kMaxProvingBytes = 256u << 20;

// What reading a file below the save folder found.
enum class SaveFolderRead {
    Read,     // a plain file, read whole
    Missing,  // nothing of that name
    Unusable, // there, but a link, no plain file, larger than asked, or unreadable
};

SaveFolderRead readBelowSaveFolder(const std::string &name, uint32_t maxBytes, std::vector<uint8_t> &bytes) {
    bytes.clear();
    std::shared_ptr<CMemory> memory;
    bool missing = false;
    if (readFileBelowSaveFolder(name, getCharsetCode(), maxBytes, memory, missing))
        return missing ? SaveFolderRead::Missing : SaveFolderRead::Unusable;
    if (memory && memory->getSize() > 0)
        bytes.assign(memory->getData(), memory->getData() + memory->getSize());
    return SaveFolderRead::Read;
}

// Whether name's last part ends in extension (".dat", ".png"; any case of the letters) with
// something before it.
bool hasOwnExtension(const std::string &name, const char *extension) {
    const std::string folded = foldName(name);
    const size_t length = std::strlen(extension);
    const size_t slash = folded.rfind('/');
    const size_t lastPart = slash == std::string::npos ? 0 : slash + 1;
    return folded.size() > lastPart + length &&
           folded.compare(folded.size() - length, length, extension) == 0;
}

// The names of the engine's own saves: the global and system saves, and the one it writes by
// itself (autosave).
bool isEngineSaveName(const std::string &name) {
    return saveRoleOfName(name) != SaveRole::Slot || foldName(name) == "autosave.dat";
}

// A code of bytes under the key: what tells a file that marked code wrote from any later one.
platform::HmacSha256 codeOfBytes(const uint8_t (&key)[32], const std::vector<uint8_t> &bytes) {
    platform::HmacSha256 code{};
    platform::computeHmacSha256(key, sizeof key, bytes.data(), bytes.size(), code);
    return code;
}

// bytes as lower-case hexadecimal digits, two for each.
std::string hexDigits(const uint8_t *bytes, size_t count) {
    static const char hex[] = "0123456789abcdef";
    std::string digits;
    for (size_t i = 0; i < count; ++i) {
        digits.push_back(hex[bytes[i] >> 4]);
        digits.push_back(hex[bytes[i] & 15]);
    }
    return digits;
}

// Whether bytes look like a signed save container: the container's mark before, the
// signature's after. Only such bytes are worth the key's code.
bool carriesSignature(const std::vector<uint8_t> &bytes) {
    return bytes.size() >= 12 + SAVE_SIGNATURE_BYTES && std::memcmp(bytes.data(), "BOW", 3) == 0 &&
           std::memcmp(bytes.data() + bytes.size() - SAVE_SIGNATURE_BYTES, SAVE_SIGNATURE_MARK,
                       sizeof SAVE_SIGNATURE_MARK) == 0;
}

// The slots at the top of the save folder, the most recently written first, at most
// kMaxProvingSlots: plain files whose names are no global file's and read back as they are
// listed (engine names in the script's encoding).
std::vector<std::string> recentSlotsOfSaveFolder(int code) {
    namespace fs = std::filesystem;
    std::vector<std::pair<fs::file_time_type, std::string>> slots;
    std::error_code error;
    size_t listed = 0;
    for (fs::directory_iterator entry(fs::u8path(getSaveFolderOsPath(code)), error), end;
         !error && entry != end && listed < kMaxListedEntries; entry.increment(error), ++listed) {
        std::error_code statError;
        if (!fs::is_regular_file(entry->symlink_status(statError)) || statError)
            continue;
        const uintmax_t size = entry->file_size(statError);
        if (statError || size < 12 + SAVE_SIGNATURE_BYTES || size > kMaxJudgedBytes)
            continue;
        const std::string osName = entry->path().filename().u8string();
        const std::string name = platform::utf8ToEngine(osName, code);
        if (platform::toOsRelativePath(name, code) != osName || saveRoleOfName(name) != SaveRole::Slot)
            continue;
        const fs::file_time_type written = entry->last_write_time(statError);
        if (!statError)
            slots.emplace_back(written, name);
    }
    std::sort(slots.begin(), slots.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < slots.size() && i < kMaxProvingSlots; ++i)
        names.push_back(slots[i].second);
    return names;
}

// Whether the save folder at osPath (another that this installation remembers) still holds
// identity in its identity file: read as a plain file of a short line, never through a link at
// its name, never waiting on a pipe.
bool folderStillHolds(const std::string &osPath, const std::string &identity) {
    platform::WriteRefusal refusal = platform::WriteRefusal::None;
    FILE *file = platform::CReplacingFile::openForReading(osPath, CSaveTrust::GAME_ID_FILE, refusal);
    if (!file)
        return false;
    char line[kMaxIdentityBytes + 1];
    const size_t got = std::fread(line, 1, sizeof line, file);
    std::fclose(file);
    std::string held(line, got);
    while (!held.empty() && (held.back() == '\n' || held.back() == '\r'))
        held.pop_back();
    return held == identity;
}

// The name of the folder's last part ("" for ".", ".." and the root).
std::string lastPartOf(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return last == "." || last == ".." || last == "/" ? std::string() : last;
}

} // namespace

bool mayMarkedLoad(SaveOrigin origin) {
    return origin != SaveOrigin::Foreign;
}

CSaveTrust::CSaveTrust(ITrustLog *log, bool noSave) : logSink(log), noSave(noSave) {
    // Without random bytes the codes are still codes of the bytes, under a key of zeros.
    fillRandomBytes(markedWriteKey, sizeof markedWriteKey);
}

void CSaveTrust::log(const char *format, ...) {
    if (!logSink)
        return;
    va_list args;
    va_start(args, format);
    logSink->logTrust(1, format, args);
    va_end(args);
}

const platform::InstallationKey *CSaveTrust::installationKey() {
    if (!keyLookedUp) {
        keyLookedUp = true;
        const std::string folder = platform::getEngineDataFolder();
        platform::InstallationKey read{};
        // Under "ini.NoSave" nothing is written, a key neither: one made before is still used.
        const char *problem = nullptr;
        switch (platform::loadInstallationKey(folder, !noSave, read)) {
        case platform::InstallationKeyResult::Read:
        case platform::InstallationKeyResult::Made:
            key = read;
            break;
        case platform::InstallationKeyResult::Missing:
            break;
        case platform::InstallationKeyResult::WrongSize:
            problem = "32バイトのファイルではありません";
            break;
        case platform::InstallationKeyResult::Unreadable:
            problem = "読み込めません";
            break;
        case platform::InstallationKeyResult::NotMade:
            problem = "作成できません";
            break;
        case platform::InstallationKeyResult::NotPrivate:
            problem = "所有者以外にもアクセス権があるか、所有者が別のアカウントです";
            break;
        case platform::InstallationKeyResult::Link:
            problem = "シンボリックリンクです";
            break;
        }
        if (problem) {
            const int code = getCharsetCode();
            const std::string path = platform::utf8ToEngine(folder + "/" + platform::INSTALLATION_KEY_FILE, code);
            log("インストールキー %s を使えません(%s)。セーブデータは署名せずに書き、"
                "読み込むセーブデータはすべて別の環境のものとして扱います。",
                path.c_str(), platform::utf8ToEngine(problem, code).c_str());
        }
    }
    return key ? &*key : nullptr;
}

void CSaveTrust::useInstallationKey(const platform::InstallationKey *replacement) {
    keyLookedUp = true;
    if (replacement)
        key = *replacement;
    else
        key.reset();
}

const std::string &CSaveTrust::gameIdentity() {
    if (!identity)
        identity = makeGameIdentity();
    return *identity;
}

std::string CSaveTrust::makeGameIdentity() {
    CDynamicVariables &store = CDynamicVariables::instance();
    const std::string savePath = store.getString("ini.SavePath");
    if (!savePath.empty() && store.getInt("ini.SavePathCSIDL") >= 0)
        return savePath;
    // The identity saves beside the game were signed under before it was kept: the game
    // folder's name, with "/SAVEPATH".
    const auto legacy = [&savePath](const std::string &folderName) {
        return folderName.empty() ? folderName : savePath.empty() ? folderName : folderName + "/" + savePath;
    };
    const std::string gameFolder = platform::getGameDataFolder();
    const std::string resolvedName = legacy(lastPartOf(resolvePath(gameFolder.empty() ? "." : gameFolder)));

    readRemembered();
    const CGameIdentities::Folder *record = remembered.find(saveFolderPath);
    const std::string own = record ? record->identity : std::string();
    // The file as it lies: its line, or nothing ("" and missing when there is none).
    std::vector<uint8_t> idBytes;
    const bool fileMissing =
        readBelowSaveFolder(GAME_ID_FILE, kMaxIdentityBytes, idBytes) == SaveFolderRead::Missing;
    std::string inFile(idBytes.begin(), idBytes.end());
    while (!inFile.empty() && (inFile.back() == '\n' || inFile.back() == '\r'))
        inFile.pop_back();
    if (!inFile.empty() && inFile == own)
        return own;

    // The file is missing, unusable, or not the one remembered for this folder: the identity is
    // the one the folder's own files prove (never "." or a link's spelling alone among the old
    // names, which other games may share).
    std::vector<std::string> candidates;
    const auto candidate = [&candidates](const std::string &name) {
        if (!name.empty() && std::find(candidates.begin(), candidates.end(), name) == candidates.end())
            candidates.push_back(name);
    };
    candidate(own);
    candidate(inFile);
    // Another folder's identity is taken only from saves that moved away from it: while that
    // folder still holds it, its game is still there, and a save of it copied here is another
    // game's.
    std::set<std::string> stillHeld;
    for (const CGameIdentities::Folder &other : remembered.folders())
        if (other.path != saveFolderPath && folderStillHolds(other.path, other.identity))
            stillHeld.insert(other.identity);
    for (auto other = remembered.folders().rbegin(); other != remembered.folders().rend(); ++other)
        if (!stillHeld.count(other->identity))
            candidate(other->identity);
    candidate(legacy(lastPartOf(gameFolder)));
    candidate(resolvedName);
    std::string chosen = identityOwnFilesProve(candidates);
    // Before a folder the record does not know is given its file's identity or a new one, the
    // copies of the record set aside are read: one that could not be read whole, or that a
    // later version wrote, may hold the folder's, or that of the folder its saves moved from.
    bool fromSetAside = false;
    if (chosen.empty() && !record) {
        const std::vector<CGameIdentities::Folder> copies =
            CGameIdentities::readSetAside(platform::getEngineDataFolder());
        std::vector<std::string> more;
        const auto another = [&candidates, &more](const std::string &name) {
            if (std::find(candidates.begin(), candidates.end(), name) == candidates.end() &&
                std::find(more.begin(), more.end(), name) == more.end())
                more.push_back(name);
        };
        std::string copiedOwn;
        for (const CGameIdentities::Folder &copied : copies)
            if (copied.path == saveFolderPath) {
                if (copiedOwn.empty())
                    copiedOwn = copied.identity;
                another(copied.identity);
            }
        for (const CGameIdentities::Folder &copied : copies)
            if (copied.path != saveFolderPath && !stillHeld.count(copied.identity) &&
                !folderStillHolds(copied.path, copied.identity))
                another(copied.identity);
        chosen = identityOwnFilesProve(more);
        if (chosen.empty())
            chosen = copiedOwn;
        fromSetAside = !chosen.empty();
    }
    if (chosen.empty())
        chosen = !own.empty() ? own : inFile;
    const bool known =
        fromSetAside ||
        (!chosen.empty() &&
         std::any_of(remembered.folders().begin(), remembered.folders().end(),
                     [&chosen](const CGameIdentities::Folder &folder) { return folder.identity == chosen; }));
    if (noSave) {
        // Nothing is written: what was found serves for the run.
        if (chosen.empty() && !fileMissing)
            log(kIdentityUnreadable, GAME_ID_FILE);
        return chosen.empty() ? resolvedName : chosen;
    }
    const bool made = chosen.empty();
    if (made) {
        uint8_t random[16];
        if (fillRandomBytes(random, sizeof random))
            return resolvedName;
        chosen = "game-" + hexDigits(random, sizeof random);
    }
    bool fileFailed = false;
    if (chosen != inFile) {
        const std::string line = chosen + "\n";
        fileFailed = replaceFileBelowSaveFolder(GAME_ID_FILE, reinterpret_cast<const uint8_t *>(line.data()),
                                                line.size(), getCharsetCode());
        if (fileFailed && !made)
            log(kIdentityNotRestored, GAME_ID_FILE);
        else if (!fileFailed && !made && (!fileMissing || known))
            log(kIdentityRestored, GAME_ID_FILE);
        else if (!fileFailed && made && !fileMissing)
            log(kIdentityRemade, GAME_ID_FILE);
    }
    // A new identity that is kept nowhere would sign saves that no later run can tell.
    if (rememberFolder(chosen) && fileFailed && made)
        return resolvedName;
    return chosen;
}

std::string CSaveTrust::identityOwnFilesProve(const std::vector<std::string> &candidates) {
    const platform::InstallationKey *ownKey = installationKey();
    if (!ownKey)
        return std::string();
    std::vector<std::string> names = {"saveg.dat", "system.dat"};
    for (std::string &slot : recentSlotsOfSaveFolder(getCharsetCode()))
        names.push_back(std::move(slot));
    // The earliest candidate that any of the files verifies under: one file is read at a time,
    // and each tries only the candidates before the best found so far.
    size_t best = candidates.size();
    uint64_t coded = 0;
    for (const std::string &name : names) {
        std::vector<uint8_t> bytes;
        if (readBelowSaveFolder(name, kMaxJudgedBytes, bytes) != SaveFolderRead::Read ||
            !carriesSignature(bytes))
            continue;
        const SaveRole role = saveRoleOfName(name);
        for (size_t i = 0; i < best; ++i) {
            // Within the bound, but one file at least is always tried.
            if (coded != 0 && coded + bytes.size() > kMaxProvingBytes) {
                coded = kMaxProvingBytes + 1;
                break;
            }
            coded += bytes.size();
            if (isSaveContainerSignedBy(bytes.data(), bytes.size(), *ownKey,
                                        SaveSignedFor{candidates[i], role}))
                best = i;
        }
        if (best == 0 || coded > kMaxProvingBytes)
            break;
    }
    return best < candidates.size() ? candidates[best] : std::string();
}

void CSaveTrust::readRemembered() {
    if (rememberedRead)
        return;
    rememberedRead = true;
    const int code = getCharsetCode();
    saveFolderPath = resolvePath(getSaveFolderOsPath(code));
    const std::string folder = platform::getEngineDataFolder();
    std::string problem;
    const CGameIdentities::ReadResult found = remembered.read(folder, &problem);
    switch (found) {
    case CGameIdentities::ReadResult::Damaged:
        log(kRecordDamaged, platform::utf8ToEngine(folder + "/" + CGameIdentities::FILE_NAME, code).c_str());
        break;
    case CGameIdentities::ReadResult::Unusable:
        log(kRecordUnusable, platform::utf8ToEngine(folder + "/" + CGameIdentities::FILE_NAME, code).c_str(),
            platform::utf8ToEngine(problem, code).c_str());
        break;
    default:
        break;
    }
    // What is not as it should be is put right now, whether or not anything is remembered in
    // this run: written back private, or set aside and written anew.
    if (!noSave && found != CGameIdentities::ReadResult::Read &&
        found != CGameIdentities::ReadResult::Missing)
        writeRecord(nullptr, true);
    if (const CGameIdentities::Folder *record = remembered.find(saveFolderPath))
        declined = record->declined;
}

bool CSaveTrust::writeRecord(const CGameIdentities::Folder *record, bool waitForLock) {
    const std::string folder = platform::getEngineDataFolder();
    CGameIdentities::Rewrite rewrite;
    const bool failed = record ? remembered.remember(folder, *record, &rewrite, waitForLock)
                               : remembered.mend(folder, &rewrite, waitForLock);
    reportRewrite(rewrite, failed, waitForLock);
    return failed;
}

void CSaveTrust::writePendingRecord() {
    if (!recordPending)
        return;
    // The folder's record as this run holds it, the change put off included (or, when only
    // mending was put off, as it was read).
    if (const CGameIdentities::Folder *mine = remembered.find(saveFolderPath)) {
        const CGameIdentities::Folder record = *mine;
        writeRecord(&record, false);
    } else {
        writeRecord(nullptr, false);
    }
}

void CSaveTrust::reportRewrite(const CGameIdentities::Rewrite &rewrite, bool failed, bool waited) {
    const int code = getCharsetCode();
    const std::string folder = platform::getEngineDataFolder();
    if (rewrite.lock == CGameIdentities::Rewrite::Lock::Held) {
        // Another engine holds the lock: the change is made at a later write (writePendingRecord),
        // which, as every change until one goes in, tries without waiting, so that nothing waits
        // twice.
        recordPending = true;
        if (waited)
            log(kRecordLockHeld,
                platform::utf8ToEngine(folder + "/" + CGameIdentities::LOCK_FILE_NAME, code).c_str(),
                static_cast<unsigned>(CGameIdentities::LOCK_WAIT_MS));
        return;
    }
    recordPending = false;
    if (rewrite.lock == CGameIdentities::Rewrite::Lock::Unavailable && !lockUnavailableLogged) {
        lockUnavailableLogged = true;
        log(kRecordLockUnavailable,
            platform::utf8ToEngine(folder + "/" + CGameIdentities::LOCK_FILE_NAME, code).c_str(),
            platform::utf8ToEngine(rewrite.lockProblem, code).c_str());
    }
    const std::string path = platform::utf8ToEngine(folder + "/" + CGameIdentities::FILE_NAME, code);
    for (const std::string &dropped : rewrite.dropped)
        log(kRecordFolderDropped, path.c_str(), static_cast<unsigned>(CGameIdentities::MAX_FILE_BYTES),
            loggableText(platform::utf8ToEngine(dropped, code), code).c_str());
    const std::string problem = platform::utf8ToEngine(rewrite.problem, code);
    if (!rewrite.setAsideAs.empty())
        log(kRecordSetAside, path.c_str(), problem.c_str(),
            platform::utf8ToEngine(rewrite.setAsideAs, code).c_str());
    else if (!failed && rewrite.found == CGameIdentities::ReadResult::Exposed)
        log(kRecordMadePrivate, path.c_str(), problem.c_str());
    if (failed)
        log(kRecordNotWritten, path.c_str());
}

bool CSaveTrust::rememberFolder(const std::string &folderIdentity) {
    readRemembered();
    if (noSave || !installationKey() || saveFolderPath.empty() ||
        !CGameIdentities::isKeepableIdentity(folderIdentity))
        return true;
    CGameIdentities::Folder record{saveFolderPath, folderIdentity, {}};
    // A name longer than a field is no file's below the save folder: its path would pass the
    // system's bound.
    for (const std::string &name : declined)
        if (name.size() <= CGameIdentities::MAX_FIELD_BYTES)
            record.declined.push_back(name);
    const CGameIdentities::Folder *now = remembered.find(saveFolderPath);
    if (now && *now == record && !recordPending)
        return false;
    // Once another engine was found holding the lock, this run waits for it no more.
    return writeRecord(&record, !recordPending);
}

SaveSignedFor CSaveTrust::signedForName(const std::string &name) {
    return SaveSignedFor{gameIdentity(), saveRoleOfName(name)};
}

SaveOrigin CSaveTrust::originOf(const std::string &name, const uint8_t *data, size_t size, bool fromGameArchive) {
    if (fromGameArchive)
        return SaveOrigin::Game;
    const platform::InstallationKey *ownKey = installationKey();
    return ownKey && isSaveContainerSignedBy(data, size, *ownKey, signedForName(name)) ? SaveOrigin::Own
                                                                                     : SaveOrigin::Foreign;
}

bool CSaveTrust::signForName(std::vector<uint8_t> &container, const std::string &name) {
    const platform::InstallationKey *signingKey = installationKey();
    return signingKey && signSaveBytes(container, *signingKey, signedForName(name));
}

void CSaveTrust::signMemoryState(std::vector<uint8_t> &state) {
    if (const platform::InstallationKey *signingKey = installationKey())
        signSaveBytes(state, *signingKey, SaveSignedFor{gameIdentity(), SaveRole::Memory});
}

bool CSaveTrust::stripMemorySignature(std::vector<uint8_t> &state) {
    if (state.size() < SAVE_SIGNATURE_BYTES ||
        std::memcmp(state.data() + state.size() - SAVE_SIGNATURE_BYTES, SAVE_SIGNATURE_MARK,
                    sizeof SAVE_SIGNATURE_MARK) != 0)
        return false;
    const platform::InstallationKey *ownKey = installationKey();
    const bool own = ownKey && isSaveBytesSignedBy(state.data(), state.size(), *ownKey,
                                                   SaveSignedFor{gameIdentity(), SaveRole::Memory});
    state.resize(state.size() - SAVE_SIGNATURE_BYTES);
    return own;
}

bool CSaveTrust::mayMarkedWrite(const std::string &name, MarkedWrite kind, int charset) {
    std::string path;
    if (name.empty() || resolveBelowSaveFolder(name, path) || !isConfinedName(name, charset))
        return false;
    if (!hasOwnExtension(name, kind == MarkedWrite::Save ? ".dat" : ".png"))
        return false;
    if (kind == MarkedWrite::Save && isEngineSaveName(name))
        return false;
    std::vector<uint8_t> bytes;
    switch (readBelowSaveFolder(name, kMaxJudgedBytes, bytes)) {
    case SaveFolderRead::Missing:
        return !gameFilesAnswerTo(name, charset);
    case SaveFolderRead::Unusable:
        return false; // a link, a folder, a pipe or a device, or what cannot be read
    case SaveFolderRead::Read:
        break;
    }
    const auto wrote = markedWrites.find(name);
    return wrote != markedWrites.end() && wrote->second == codeOfBytes(markedWriteKey, bytes);
}

void CSaveTrust::rememberMarkedWrite(const std::string &name) {
    std::vector<uint8_t> bytes;
    if (readBelowSaveFolder(name, kMaxJudgedBytes, bytes) == SaveFolderRead::Read)
        markedWrites[name] = codeOfBytes(markedWriteKey, bytes);
    else
        markedWrites.erase(name);
}

CSaveTrust::CMarkedWriting::CMarkedWriting(CSaveTrust &trust, std::string name, CMarkedSpending &account)
    : trust(trust) {
    trust.markedWritings.push_back(MarkedWriting{std::move(name), &account, false});
}

CSaveTrust::CMarkedWriting::~CMarkedWriting() {
    trust.markedWritings.pop_back();
}

CSaveTrust::MarkedWriting *CSaveTrust::markedWritingOf(const std::string &name) {
    if (markedWritings.empty() || markedWritings.back().name.empty() || markedWritings.back().name != name)
        return nullptr;
    return &markedWritings.back();
}

bool CSaveTrust::mayWriteBytes(const std::string &name, uint64_t bytes) {
    MarkedWriting *writing = markedWritingOf(name);
    if (!writing || writing->account->mayWriteFile(name, bytes))
        return true;
    writing->refused = true;
    log(kOverWrittenBound, loggableText(name, getCharsetCode()).c_str(),
        static_cast<unsigned>(CMarkedSpending::kWrittenFiles),
        static_cast<unsigned long long>(CMarkedSpending::kWrittenBytes));
    return false;
}

bool CSaveTrust::mayMarkedBlockWorkThrough(const std::string &name, uint64_t streamBytes, CMarkedCost *cost) {
    MarkedWriting *writing = markedWritingOf(name);
    if (!writing || !cost || cost->spendText(streamBytes))
        return true;
    writing->refused = true;
    return false;
}

bool CSaveTrust::markedWriteRefused() const {
    return !markedWritings.empty() && markedWritings.back().refused;
}

bool CSaveTrust::mayTellFailedWrite(const std::string &name) {
    if (!markedWritings.empty() && !markedWritings.back().name.empty())
        return false;
    return toldFailures.insert(name).second;
}

void CSaveTrust::decline(const std::string &name) {
    log(kDeclined, loggableText(name, getCharsetCode()).c_str());
    readRemembered();
    if (std::find(declined.begin(), declined.end(), name) != declined.end())
        return;
    declined.push_back(name);
    // Past the bound the longest declined is forgotten, and the player is told: a later write
    // over it keeps nothing.
    while (declined.size() > CGameIdentities::MAX_DECLINED) {
        log(kDeclinedForgotten, loggableText(declined.front(), getCharsetCode()).c_str(),
            static_cast<int>(CGameIdentities::MAX_DECLINED));
        declined.erase(declined.begin());
    }
    rememberFolder(gameIdentity());
}

std::string CSaveTrust::keptForeignName(const std::string &name, int attempt) {
    return name + ".foreign" + (attempt <= 1 ? std::string() : std::to_string(attempt));
}

int CSaveTrust::makeRoomInChain(const std::string &name) {
    const int code = getCharsetCode();
    int oldest = 0;
    int64_t oldestTime = 0;
    for (int attempt = 1; attempt <= kKeptNames; ++attempt) {
        int64_t modified = 0;
        if (entryBelowSaveFolder(keptForeignName(name, attempt), code, &modified) == SaveFolderEntry::Missing)
            return attempt; // freed meanwhile
        if (oldest == 0 || modified < oldestTime) {
            oldest = attempt;
            oldestTime = modified;
        }
    }
    // Set aside under a name of its own that no bundle of files can have taken in advance.
    const std::string keptName = keptForeignName(name, oldest);
    for (int tries = 0; tries < 4; ++tries) {
        uint8_t random[8] = {};
        fillRandomBytes(random, sizeof random);
        const std::string suffix = "-" + hexDigits(random, sizeof random);
        bool taken = false;
        if (!setAsideBelowSaveFolder(keptName, suffix, code, taken)) {
            log(kChainFull, loggableText(name, code).c_str(), loggableText(keptName, code).c_str(),
                loggableText(keptName + suffix, code).c_str());
            return oldest;
        }
        if (!taken)
            break;
    }
    return 0;
}

bool CSaveTrust::makeWayFor(const std::string &name) {
    const int code = getCharsetCode();
    const SaveFolderEntry entry = entryBelowSaveFolder(name, code);
    if (entry == SaveFolderEntry::Missing || entry == SaveFolderEntry::PlainFile)
        return false;
    // A marked block writes only a free name or a file of its own session: what stands there
    // now is neither, and is not its to move. Its write is refused as one past its bound is.
    if (MarkedWriting *writing = markedWritingOf(name)) {
        writing->refused = true;
        log(kWayNotForMarked, loggableText(name, code).c_str());
        return true;
    }
    for (int attempt = 1; attempt <= kKeptNames + 1; ++attempt) {
        // Past the ninth, the oldest of the nine makes room.
        const int at = attempt <= kKeptNames ? attempt : makeRoomInChain(name);
        if (at == 0)
            break;
        bool taken = false;
        if (!setAsideBelowSaveFolder(name, keptForeignName(std::string(), at), code, taken)) {
            log(kWaySetAside, loggableText(name, code).c_str(),
                loggableText(keptForeignName(name, at), code).c_str());
            return false;
        }
        if (!taken)
            break;
    }
    log(kWayNotSetAside, loggableText(name, code).c_str());
    return true;
}

bool CSaveTrust::keepDeclinedFileBeside(const std::string &targetOsPath) {
    readRemembered();
    writePendingRecord();
    const size_t declinedBefore = declined.size();
    const int code = getCharsetCode();
    for (size_t index = 0; index < declined.size();) {
        const std::string name = declined[index];
        const std::string declinedOsPath = osPathBelowSaveFolder(name, code);
        const auto forget = [this, &index] {
            declined.erase(declined.begin() + static_cast<std::ptrdiff_t>(index));
        };
        if (!platform::isSameFile(targetOsPath, declinedOsPath)) {
            // One that is gone is forgotten, so that what the run after remembers stays small.
            if (platform::isRegularFile(declinedOsPath))
                ++index;
            else
                forget();
            continue;
        }
        std::vector<uint8_t> bytes;
        const SaveFolderRead read = readBelowSaveFolder(name, kMaxJudgedBytes, bytes);
        const platform::InstallationKey *ownKey = installationKey();
        // Gone, or replaced by one of the player's own since: nothing is lost by writing.
        if (read == SaveFolderRead::Missing ||
            (read == SaveFolderRead::Read && ownKey &&
             isSaveContainerSignedBy(bytes.data(), bytes.size(), *ownKey, signedForName(name)))) {
            forget();
            continue;
        }
        const auto keepAt = [&](int attempt) {
            const std::string keptName = keptForeignName(name, attempt);
            if (writeFileBelowSaveFolder(keptName, bytes.data(), bytes.size(), code))
                return false;
            log(kKept, loggableText(name, code).c_str(), loggableText(keptName, code).c_str());
            return true;
        };
        bool kept = false;
        bool allTaken = read == SaveFolderRead::Read;
        for (int attempt = 1; read == SaveFolderRead::Read && attempt <= kKeptNames && !kept; ++attempt) {
            std::vector<uint8_t> there;
            switch (readBelowSaveFolder(keptForeignName(name, attempt), kMaxJudgedBytes, there)) {
            case SaveFolderRead::Read:
                // Kept there before: done; other bytes: the name is taken.
                kept = there == bytes;
                continue;
            case SaveFolderRead::Unusable:
                continue; // taken by something that cannot be read or is no plain file
            case SaveFolderRead::Missing:
                break;
            }
            allTaken = false;
            kept = keepAt(attempt);
            break;
        }
        // Every name taken by something else: the oldest of them makes room, so that no bundle
        // of files keeps the player's own from being written.
        if (!kept && allTaken) {
            const int freed = makeRoomInChain(name);
            kept = freed != 0 && keepAt(freed);
        }
        if (!kept) {
            log(kNotKept, loggableText(name, code).c_str());
            return true;
        }
        forget();
    }
    if (declined.size() != declinedBefore)
        rememberFolder(gameIdentity());
    return false;
}

} // namespace trust
} // namespace veltane
