// The game identities this installation made, remembered beside its key: for each save folder
// (by its real path) the identity its saves are signed for, and the foreign files there that
// the player declined. The identity file in a save folder can be dropped by a copy or replaced
// by a shared folder's; this record is what gives the folder its own back, so its entries are
// never lost: it is read line by line, so that damage costs only the lines it touched; one that
// is not as private as the key (a link at its name, a restored backup's bits) is read and
// written back private; one that cannot be read whole, or that a later version wrote, is set
// aside beside it, never written over, and those copies are read again before a folder is
// given a new identity; no entry is dropped for the number of folders, and for the size only
// those of folders that no longer exist; engines running at once take turns at it, none
// waiting long for another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltane {
namespace trust {

class CGameIdentities {
public:
    // The file's name in the engine's data folder (platform::getEngineDataFolder).
    static constexpr const char *FILE_NAME = "game-identities";
    // The lock that writers take in turns, beside it.
    static constexpr const char *LOCK_FILE_NAME = "game-identities.lock";
    // What a file that cannot be read whole is renamed to: FILE_NAME, this, and from the second
    // on its number ("game-identities.set-aside2"), up to MAX_SET_ASIDE.
    static constexpr const char *SET_ASIDE_SUFFIX = ".set-aside";
    static constexpr int MAX_SET_ASIDE = 99;
    // What is read of the file at most, and what is written: past it, the folders that no
    // longer exist are dropped, the least recently remembered first (the trust logs each), and
    // when that is not enough the file is not written. Also the most read of the set-aside
    // copies in all, four times over.
    static constexpr size_t MAX_FILE_BYTES = 4u << 20;
    static constexpr size_t MAX_SET_ASIDE_READ_BYTES = 4 * MAX_FILE_BYTES;
    // The declined names of one folder (the longest declined are dropped first; the trust logs
    // each), and the bytes of one path, identity or name.
    static constexpr size_t MAX_DECLINED = 64;
    static constexpr size_t MAX_FIELD_BYTES = 4096;
    // An identity is one line of the identity file.
    static constexpr size_t MAX_IDENTITY_BYTES = 255;
    // How long a write waits for the lock that another engine holds (real time): another's write
    // takes a moment, and a game that saves must not wait on one that does not let go.
    static constexpr uint32_t LOCK_WAIT_MS = 1000;

    struct Folder {
        std::string path;     // the save folder's real path (an OS path)
        std::string identity; // what its saves are signed for
        // Names below it of foreign files the player declined, the longest declined first, none
        // twice.
        std::vector<std::string> declined;
        bool operator==(const Folder &other) const {
            return path == other.path && identity == other.identity && declined == other.declined;
        }
    };

    enum class ReadResult {
        Read,     // read whole
        Missing,  // there is none yet
        Exposed,  // read whole, through a link or from a file that is not private: to be written
                  // back private
        Damaged,  // read, and what was not sound in it (its first line, lines, fields, beyond
                  // the bounds, past MAX_FILE_BYTES) passed over: to be set aside
        Newer,    // written by a later version (its first line says so): read as far as this
                  // version reads it, and to be set aside whole before this version writes
        Unusable, // not read: a link to nothing, no plain file, or unreadable: to be set aside
    };

    // Reads the record from the engine's data folder, in place of what this object held (nothing
    // for Missing and Unusable). For any but Read and Missing, problem (when given) is why, in
    // the engine's words (UTF-8).
    ReadResult read(const std::string &dataFolder, std::string *problem = nullptr);

    // What a write found of the file under its lock, and what it did with it.
    struct Rewrite {
        ReadResult found = ReadResult::Missing;
        std::string problem;    // why it was written back or set aside (read's problem)
        std::string setAsideAs; // the name it was set aside under, "" when it was not
        enum class Lock {
            Taken,
            Held,        // another engine held it for all of the wait: nothing was read or written
            Unavailable, // it could not be taken: the file was read and written without it
        };
        Lock lock = Lock::Taken;
        std::string lockProblem; // why it could not be taken (Unavailable), in the engine's words
        // The paths of folders that no longer exist, dropped to keep the file within
        // MAX_FILE_BYTES.
        std::vector<std::string> dropped;
    };
    // Puts record in place of the one of its path, as the most recently remembered, and writes
    // the file, under the lock: read again first, so that what another engine remembered
    // meanwhile stays (what this object held serves when that read finds nothing usable); a file
    // found Damaged, Newer or Unusable is first set aside (renamed, never followed or removed).
    // The lock is waited for LOCK_WAIT_MS when waitForLock, else tried once. True on failure
    // (the lock held, nothing to set aside to, a write that failed or would pass the bound): the
    // file is as it was, and this object holds the new record all the same. rewrite (when
    // given) tells what was found and done.
    bool remember(const std::string &dataFolder, const Folder &record, Rewrite *rewrite = nullptr,
                  bool waitForLock = true);
    // Writes the file back private when, read again under the lock, it is Exposed, Damaged,
    // Newer or Unusable (the last three set aside first), with what it held; nothing for Read or
    // Missing. True on failure, as remember.
    bool mend(const std::string &dataFolder, Rewrite *rewrite = nullptr, bool waitForLock = true);

    // The records of the copies set aside beside the file, read as read reads the file and never
    // written: the most recently set aside first (the highest number; in each, the most recently
    // remembered first), within MAX_SET_ASIDE_READ_BYTES in all. A path may come more than once.
    static std::vector<Folder> readSetAside(const std::string &dataFolder);

    // Test seam: called by remember and mend inside the lock, once the file is read again and
    // before anything is set aside or written, on the calling thread. Empty: nothing is called.
    static void setInsideLockHook(std::function<void()> hook);

    // The record of a save folder's real path, or null.
    const Folder *find(const std::string &path) const;
    // Every record, the most recently remembered last.
    const std::vector<Folder> &folders() const { return records; }

    // The file's text, and the record read from such a text, line by line: true when something
    // was passed over (a first line that is not this version's header counts). A first line
    // that is a folder's line is read as one. newer (when given) tells whether the first line
    // is a later version's header.
    std::string toText() const;
    bool fromText(const std::string &text, bool *newer = nullptr);

    // Whether an identity can be remembered and kept as a line of the identity file: not empty,
    // at most MAX_IDENTITY_BYTES, no line break or NUL in it.
    static bool isKeepableIdentity(const std::string &identity);

private:
    // Puts record last, in place of the one of its path.
    void put(const Folder &record);
    // remember (with a record) and mend (without).
    bool update(const std::string &dataFolder, const Folder *record, Rewrite &report, bool waitForLock);
    // Writes the file within its bound, dropping folders that no longer exist, the oldest first,
    // while it is past it (each told in report). True on failure: nothing dropped then.
    bool write(const std::string &dataFolder, Rewrite &report);

    std::vector<Folder> records;
};

} // namespace trust
} // namespace veltane
