// The trust of one running game in its saves: the installation key that signs them, the game's
// identity that the signature names, who wrote a file (the player, the game, or someone
// elsewhere), what a marked block may write, and the foreign files the player declined, which
// are kept beside before anything is written over them, in this run or a later one.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Hmac.h"
#include "platform/InstallationKey.h"
#include "trust/GameIdentities.h"
#include "trust/MarkedCost.h"
#include "trust/MarkedSpending.h"
#include "trust/SaveSignature.h"

namespace veltane {
namespace trust {

// Where the trust module's lines go: the interpreter's log (format texts in UTF-8, arguments in
// the script's encoding, as CVeltane::log takes them).
class ITrustLog {
public:
    virtual ~ITrustLog() = default;
    virtual void logTrust(int level, const char *format, va_list args) = 0;
};

// Who wrote a save file.
enum class SaveOrigin {
    Own,     // this installation signed it for this game and the name's role
    Game,    // the game ships it in its archive
    Foreign, // anything else: it loads only when the player agrees, and then marked
};

// What a marked block writes below the save folder.
enum class MarkedWrite {
    Save,    // a slot save (save): a free name ending in ".dat"
    Picture, // a layer save or screenshot (lysave, savess): a free name ending in ".png"
};

// Whether marked code (a block a foreign save brought, or Lua that runs for one) may load a
// save of that origin: the player's own or the game's. The player agreed to one foreign save,
// not to what it opens: another foreign one is refused without a question.
bool mayMarkedLoad(SaveOrigin origin);

class CSaveTrust {
public:
    // noSave ("ini.NoSave"): nothing is written, the key and the game's identity file neither.
    CSaveTrust(ITrustLog *log, bool noSave);
    CSaveTrust(const CSaveTrust &) = delete;
    CSaveTrust &operator=(const CSaveTrust &) = delete;

    // ---- The key ----
    // The key that signs this installation's saves, read (or made) on first use from the
    // engine's data folder; a key file that cannot be used is logged once. Null without a key:
    // saves are then written unsigned and every save read is foreign.
    const platform::InstallationKey *installationKey();
    // Uses this key (null: none) from now on instead of the data folder's.
    void useInstallationKey(const platform::InstallationKey *replacement);

    // ---- The game's identity ----
    // What names the game in the signature of its saves. Where the saves live in the player's
    // data folder (SAVEPATH_CSIDL not negative), its "SAVEPATH": no two games share that
    // folder, and a game keeps it from version to version. Otherwise (saves beside the game or
    // in a folder of it), an identity kept in the save folder in the file GAME_ID_FILE, made on
    // the first start: so the game keeps its saves however its folder is spelled on the command
    // line, and after it is moved or renamed together with them. The installation remembers
    // every identity it made, by the save folder's real path (CGameIdentities, beside the key).
    //
    // The principle: the file cannot make the player's own saves foreign. It is taken as it is
    // when it holds the identity remembered for the folder. Otherwise (missing, empty, another
    // identity, a link, a folder, a pipe, too large, unreadable) the identity is the first under
    // which a save of the folder verifies for its role ("saveg.dat", "system.dat", or one of the
    // slots at its top, identityOwnFilesProve): the folder's remembered one, the file's, every
    // other this installation made whose folder no longer holds it in its identity file (moved
    // or renamed away; the most recent first), then the names saves were signed under before
    // identities were kept (the game folder's name, with "/SAVEPATH"); when none verifies and
    // the record does not know the folder, the same of the record's set-aside copies
    // (CGameIdentities::readSetAside), the folder's first. When none verifies: the folder's
    // remembered one (in the record, else in a copy), else the file's, else a new random one.
    // Another installation's file cannot help its saves: nothing verifies without this key. The
    // file is then written anew with it (whatever stood at its name) and the folder's identity
    // remembered; under "ini.NoSave" nothing is written, and without anything to go by the game
    // folder's resolved name serves for the run. Judged once.
    const std::string &gameIdentity();
    // What a save of that name is signed for: this game and the name's role.
    SaveSignedFor signedForName(const std::string &name);
    static constexpr const char *GAME_ID_FILE = ".veltane-game-id";

    // ---- Who wrote a file ----
    // Whether the container bytes read under name are the player's own, the game's (read from
    // its archive: fromGameArchive) or foreign. The signature is checked on the stored bytes,
    // before anything is inflated.
    SaveOrigin originOf(const std::string &name, const uint8_t *data, size_t size, bool fromGameArchive);
    // Signs a container about to be written under name (nothing without a key). True when a
    // key is there and signing failed.
    bool signForName(std::vector<uint8_t> &container, const std::string &name);
    // A state that Lua keeps in memory (saveToMemory): signed for this game, and whether bytes
    // handed back carry that signature. stripMemorySignature takes the trailer off (whoever
    // signed it) and says whether this installation did.
    void signMemoryState(std::vector<uint8_t> &state);
    bool stripMemorySignature(std::vector<uint8_t> &state);

    // ---- What a marked block writes ----
    // Whether a marked block may write name below the save folder: only a file of its own
    // session, never anything of the player's or the game's. name must end in ".dat" for a
    // Save, in ".png" for a Picture (in any case of their letters), with something before it,
    // and stay below the save folder; a Save never takes a name of the engine's own saves
    // ("saveg.dat", "system.dat", "autosave.dat"). Then it is free when the save folder holds
    // nothing of that name and the game's files do not answer to it (gameFilesAnswerTo), and
    // it may be written again while it holds what marked code of this running game wrote
    // there (rememberMarkedWrite). Never over any other file, signed or not, whatever the key:
    // no name is refused or allowed for what a signature says. Nothing with an empty name: a
    // marked save without one would write the player's global files alone.
    bool mayMarkedWrite(const std::string &name, MarkedWrite kind, int charset);
    // Called once a marked block wrote name below the save folder (after mayMarkedWrite allowed
    // it): what the file now holds is the session's own, which its marked code may write over
    // again. Remembered in memory for the life of this object (the running game), by a code of
    // the bytes under a key of its own; a later write by anyone else changes them and ends it.
    void rememberMarkedWrite(const std::string &name);

    // ---- What a marked block's writes leave on disk ----
    // While one lives, what is written below the save folder under name is a marked block's
    // write, charged to account (the foreign session's). The dispatcher opens one around each
    // block it runs: with the name markedWriteName gives for a marked block that writes, else
    // with none, so that the innermost block decides and the game's own writes inside count
    // nothing.
    class CMarkedWriting {
    public:
        CMarkedWriting(CSaveTrust &trust, std::string name, CMarkedSpending &account);
        ~CMarkedWriting();
        CMarkedWriting(const CMarkedWriting &) = delete;
        CMarkedWriting &operator=(const CMarkedWriting &) = delete;

    private:
        CSaveTrust &trust;
    };
    // Asked by every writer below the save folder with the name and the bytes it is about to
    // write, before it writes: while the innermost marked write open is of that name, the bytes
    // are charged to its account (CMarkedSpending::mayWriteFile: the files and bytes that
    // marked writes leave, each name by its latest size). False when the account refuses them:
    // logged, and the writer writes nothing. Any other write (the game's own, and the player's
    // global files that a marked save writes after its slot) is true and counts nothing.
    bool mayWriteBytes(const std::string &name, uint64_t bytes);
    // Asked by a save's writer with the stream it is about to compress, before it does: while
    // the innermost marked write open is of that name, the marked block works through the
    // stream once, counted in the block's account (cost, null for none) with the rest of what
    // it works through. False when that passes the block's bound: the write is refused as
    // mayWriteBytes refuses it (the caller logs it), before the work. Any other write is true.
    bool mayMarkedBlockWorkThrough(const std::string &name, uint64_t streamBytes, CMarkedCost *cost);
    // Whether the innermost marked write open was refused (its bytes, the work before them, or
    // what stands at its name: makeWayFor): its writer then writes nothing else either.
    bool markedWriteRefused() const;

    // ---- A write that failed ----
    // Whether the player is to be told (tellSaveFailed, SaveFailureNotice.h) that a write of
    // name below the save folder failed: the first time for each name in the running game (the
    // life of this object), and never while a marked block writes (its own file, and the global
    // files its save writes after it): what a foreign session writes is its own business, which
    // the log tells, and it puts up no box for the player to close.
    bool mayTellFailedWrite(const std::string &name);

    // ---- Files the player declined ----
    // Remembers that the player declined the foreign file name (below the save folder), and
    // logs it. Remembered across runs too, with the save folder's identity (not under
    // "ini.NoSave"), until the file is kept beside, gone, or replaced by one of the player's
    // own: a slot declined in one run is still kept before a later run writes over it. Past
    // CGameIdentities::MAX_DECLINED names the longest declined is forgotten, and logged.
    void decline(const std::string &name);
    // Called by every writer before it writes the OS path target (a save, a picture, a
    // download, a copy): a declined foreign file there that is still not the player's own is
    // first copied beside it under keptForeignName. When all nine names are taken by something
    // else, the oldest of them makes room (makeRoomInChain). True on failure, when it could not
    // be kept: the writer then writes nothing (logged).
    bool keepDeclinedFileBeside(const std::string &targetOsPath);
    // Called by every writer below the save folder before it writes name there (the engine's
    // saves, "saveg.dat", "system.dat", "autosave.dat" and the slots; the pictures of lysave and
    // savess; downloads and copies), before keepDeclinedFileBeside: whatever stands at name
    // that is no plain file (a symbolic link, a folder, a pipe, a device) is set aside under
    // keptForeignName, renamed, never followed or removed, the oldest of those names making
    // room when all are taken (makeRoomInChain), so that what the game writes is written. A
    // marked block's write of name (the innermost CMarkedWriting) moves nothing: it is refused
    // when anything but a plain file stands there. True on failure (logged): the writer then
    // writes nothing.
    bool makeWayFor(const std::string &name);
    // The name under which a declined foreign file is kept: name followed by ".foreign", or by
    // ".foreign2" to ".foreign9" while the earlier names are taken (any file there, readable
    // or not, other than the same bytes).
    static std::string keptForeignName(const std::string &name, int attempt);
    static constexpr int kKeptNames = 9;

    // Logs at level 1 (for the callers in this module).
    void log(const char *format, ...);

private:
    std::string makeGameIdentity();
    // The first of candidates under which a save of the save folder carries this installation's
    // signature for its role: "saveg.dat", "system.dat", and the kMaxProvingSlots slots at the
    // folder's top most recently written, within kMaxProvingBytes of coded bytes (SaveTrust.cpp);
    // "" when none does (or without a key).
    std::string identityOwnFilesProve(const std::vector<std::string> &candidates);
    // Reads what the installation remembers, once: the save folder's real path, its record and
    // the files declined there in earlier runs. Problems with the record are logged.
    void readRemembered();
    // Remembers the save folder under identity with the files declined now (nothing under
    // "ini.NoSave" or without a key, nor when it is remembered so already and no change waits
    // for the lock). True on failure (logged).
    bool rememberFolder(const std::string &identity);
    // Remembers record (mends the record's file for null), waiting for its lock or trying once,
    // and logs it. True on failure.
    bool writeRecord(const CGameIdentities::Folder *record, bool waitForLock);
    // Writes what the record could not take while another engine held its lock, trying once
    // (as every change does until one goes in): called by every writer
    // (keepDeclinedFileBeside), so at the next save.
    void writePendingRecord();
    // Logs what a write of the record found and did (failed: it was not written; waited: it
    // waited for the lock, which is logged when another held it all along).
    void reportRewrite(const CGameIdentities::Rewrite &rewrite, bool failed, bool waited);
    // When every name of name's chain (keptForeignName, 1 to kKeptNames) is taken: sets aside
    // the oldest of them (by modification time, the lower number first) under its name followed
    // by "-" and 16 random hex digits, renamed, never followed or removed, and logs it. The
    // number of the name made free, or 0 when none could be.
    int makeRoomInChain(const std::string &name);

    ITrustLog *logSink;
    const bool noSave;
    bool keyLookedUp = false;
    std::optional<platform::InstallationKey> key;
    std::optional<std::string> identity;
    // The longest declined first (CGameIdentities::Folder::declined), at most MAX_DECLINED.
    std::vector<std::string> declined;
    bool rememberedRead = false;
    // A change of the record waits for its lock, which another engine held.
    bool recordPending = false;
    bool lockUnavailableLogged = false;
    std::string saveFolderPath; // resolved, as the remembered identities name it
    CGameIdentities remembered;
    // What marked code wrote below the save folder, by name: a code of the bytes it left there.
    std::map<std::string, platform::HmacSha256> markedWrites;
    // The key of those codes, random for each running game.
    uint8_t markedWriteKey[32] = {};
    // The names whose failed write the player was told of.
    std::set<std::string> toldFailures;
    // The open CMarkedWriting scopes, innermost last.
    struct MarkedWriting {
        std::string name; // empty: the block writes nothing of a marked block's
        CMarkedSpending *account;
        bool refused;
    };
    std::vector<MarkedWriting> markedWritings;
    // The innermost marked write open, when it is of name; null otherwise.
    MarkedWriting *markedWritingOf(const std::string &name);
};

} // namespace trust
} // namespace veltane
