// The trust of one running game in its saves: key, identity, origin, marked writes and the
// declined files.
#include "trust/SaveTrust.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "resource/Memory.h"
#include "resource/SaveFolder.h"
#include "resource/StringFunctions.h"
#include "trust/GamePaths.h"

namespace veltane {
namespace trust {

namespace {

// The names in these lines are a save's or a download's, as they are: shown whole
// (loggableText).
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

// The largest file read when judging: a save container, whole.
constexpr uint32_t kMaxJudgedBytes = (256u << 20) + 12 + SAVE_SIGNATURE_BYTES;
// An identity file holds a short line.
constexpr uint32_t kMaxIdentityBytes = 256;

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
    for (auto other = remembered.folders().rbegin(); other != remembered.folders().rend(); ++other)
        candidate(other->identity);
    candidate(legacy(lastPartOf(gameFolder)));
    candidate(resolvedName);
    std::string chosen = identityOwnFilesProve(candidates);
    if (chosen.empty())
        chosen = !own.empty() ? own : inFile;
    const bool known =
        !chosen.empty() &&
        std::any_of(remembered.folders().begin(), remembered.folders().end(),
                    [&chosen](const CGameIdentities::Folder &folder) { return folder.identity == chosen; });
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
        static const char hex[] = "0123456789abcdef";
        chosen = "game-";
        for (uint8_t byte : random) {
            chosen.push_back(hex[byte >> 4]);
            chosen.push_back(hex[byte & 15]);
        }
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
    std::vector<std::pair<const char *, std::vector<uint8_t>>> files;
    for (const char *name : {"saveg.dat", "system.dat"}) {
        std::vector<uint8_t> bytes;
        if (readBelowSaveFolder(name, kMaxJudgedBytes, bytes) == SaveFolderRead::Read)
            files.emplace_back(name, std::move(bytes));
    }
    for (const std::string &candidate : candidates)
        for (const auto &[name, bytes] : files)
            if (isSaveContainerSignedBy(bytes.data(), bytes.size(), *ownKey,
                                        SaveSignedFor{candidate, saveRoleOfName(name)}))
                return candidate;
    return std::string();
}

void CSaveTrust::readRemembered() {
    if (rememberedRead)
        return;
    rememberedRead = true;
    const int code = getCharsetCode();
    saveFolderPath = resolvePath(getSaveFolderOsPath(code));
    const std::string folder = platform::getEngineDataFolder();
    std::string problem;
    switch (remembered.read(folder, &problem)) {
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
    if (const CGameIdentities::Folder *record = remembered.find(saveFolderPath))
        declined.insert(record->declined.begin(), record->declined.end());
}

bool CSaveTrust::rememberFolder(const std::string &folderIdentity) {
    readRemembered();
    if (noSave || !installationKey() || saveFolderPath.empty() ||
        !CGameIdentities::isKeepableIdentity(folderIdentity))
        return true;
    CGameIdentities::Folder record{saveFolderPath, folderIdentity, {}};
    for (const std::string &name : declined)
        if (record.declined.size() < CGameIdentities::MAX_DECLINED &&
            name.size() <= CGameIdentities::MAX_FIELD_BYTES)
            record.declined.insert(name);
    const CGameIdentities::Folder *now = remembered.find(saveFolderPath);
    if (now && *now == record)
        return false;
    const std::string folder = platform::getEngineDataFolder();
    if (!remembered.remember(folder, record))
        return false;
    log(kRecordNotWritten,
        platform::utf8ToEngine(folder + "/" + CGameIdentities::FILE_NAME, getCharsetCode()).c_str());
    return true;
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

bool CSaveTrust::mayWriteBytes(const std::string &name, uint64_t bytes) {
    if (markedWritings.empty() || markedWritings.back().name.empty() || markedWritings.back().name != name)
        return true;
    MarkedWriting &writing = markedWritings.back();
    if (writing.account->mayWriteFile(name, bytes))
        return true;
    writing.refused = true;
    log(kOverWrittenBound, loggableText(name, getCharsetCode()).c_str(),
        static_cast<unsigned>(CMarkedSpending::kWrittenFiles),
        static_cast<unsigned long long>(CMarkedSpending::kWrittenBytes));
    return false;
}

bool CSaveTrust::markedWriteRefused() const {
    return !markedWritings.empty() && markedWritings.back().refused;
}

void CSaveTrust::decline(const std::string &name) {
    log(kDeclined, loggableText(name, getCharsetCode()).c_str());
    readRemembered();
    if (declined.insert(name).second)
        rememberFolder(gameIdentity());
}

std::string CSaveTrust::keptForeignName(const std::string &name, int attempt) {
    return name + ".foreign" + (attempt <= 1 ? std::string() : std::to_string(attempt));
}

bool CSaveTrust::keepDeclinedFileBeside(const std::string &targetOsPath) {
    readRemembered();
    const size_t declinedBefore = declined.size();
    for (auto found = declined.begin(); found != declined.end();) {
        const std::string name = *found;
        const std::string declinedOsPath = osPathBelowSaveFolder(name, getCharsetCode());
        if (!platform::isSameFile(targetOsPath, declinedOsPath)) {
            // One that is gone is forgotten, so that what the run after remembers stays small.
            found = platform::isRegularFile(declinedOsPath) ? std::next(found) : declined.erase(found);
            continue;
        }
        std::vector<uint8_t> bytes;
        const SaveFolderRead read = readBelowSaveFolder(name, kMaxJudgedBytes, bytes);
        const platform::InstallationKey *ownKey = installationKey();
        // Gone, or replaced by one of the player's own since: nothing is lost by writing.
        if (read == SaveFolderRead::Missing ||
            (read == SaveFolderRead::Read && ownKey &&
             isSaveContainerSignedBy(bytes.data(), bytes.size(), *ownKey, signedForName(name)))) {
            found = declined.erase(found);
            continue;
        }
        bool kept = false;
        for (int attempt = 1; read == SaveFolderRead::Read && attempt <= 9 && !kept; ++attempt) {
            const std::string keptName = keptForeignName(name, attempt);
            std::vector<uint8_t> there;
            switch (readBelowSaveFolder(keptName, kMaxJudgedBytes, there)) {
            case SaveFolderRead::Read:
                // Kept there before: done; other bytes: the name is taken.
                kept = there == bytes;
                continue;
            case SaveFolderRead::Unusable:
                continue; // taken by something that cannot be read or is no plain file
            case SaveFolderRead::Missing:
                break;
            }
            if (writeFileBelowSaveFolder(keptName, bytes.data(), bytes.size(), getCharsetCode()))
                break;
            const int code = getCharsetCode();
            log(kKept, loggableText(name, code).c_str(), loggableText(keptName, code).c_str());
            kept = true;
        }
        if (!kept) {
            log(kNotKept, loggableText(name, getCharsetCode()).c_str());
            return true;
        }
        found = declined.erase(found);
    }
    if (declined.size() != declinedBefore)
        rememberFolder(gameIdentity());
    return false;
}

} // namespace trust
} // namespace veltane
