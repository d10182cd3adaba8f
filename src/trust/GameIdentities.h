// The game identities this installation made, remembered beside its key: for each save folder
// (by its real path) the identity its saves are signed for, and the foreign files there that
// the player declined. The identity file in a save folder can be dropped by a copy or replaced
// by a shared folder's; this record is what gives the folder its own back. It is the player's
// alone like the key, bounded when read, and a damaged one costs nothing but what it held.
#pragma once
#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace veltane {
namespace trust {

class CGameIdentities {
public:
    // The file's name in the engine's data folder (platform::getEngineDataFolder).
    static constexpr const char *FILE_NAME = "game-identities";
    // What is read at most: the file, the folders (the least recently remembered are dropped
    // first), the declined names of one folder, and the bytes of one path, identity or name.
    static constexpr size_t MAX_FILE_BYTES = 1u << 20;
    static constexpr size_t MAX_FOLDERS = 256;
    static constexpr size_t MAX_DECLINED = 64;
    static constexpr size_t MAX_FIELD_BYTES = 4096;
    // An identity is one line of the identity file.
    static constexpr size_t MAX_IDENTITY_BYTES = 255;

    struct Folder {
        std::string path;               // the save folder's real path (an OS path)
        std::string identity;           // what its saves are signed for
        std::set<std::string> declined; // names below it of foreign files the player declined
        bool operator==(const Folder &other) const {
            return path == other.path && identity == other.identity && declined == other.declined;
        }
    };

    enum class ReadResult {
        Read,     // read whole
        Missing,  // there is none yet
        Damaged,  // read, and what was not sound in it (lines, fields, beyond the bounds) passed over
        Unusable, // not read: a link, no plain file, not private, too large or unreadable
    };

    // Reads the record from the engine's data folder, in place of what this object held (nothing
    // for Missing and Unusable). For Unusable, problem (when given) is why, in the engine's words
    // (UTF-8).
    ReadResult read(const std::string &dataFolder, std::string *problem = nullptr);
    // Puts record in place of the one of its path, as the most recently remembered, and writes
    // the file: read again first, so that what another engine remembered meanwhile stays (what
    // this object held serves when that read finds nothing usable). True on failure: the file is
    // as it was, and this object holds the new record all the same.
    bool remember(const std::string &dataFolder, const Folder &record);

    // The record of a save folder's real path, or null.
    const Folder *find(const std::string &path) const;
    // Every record, the most recently remembered last.
    const std::vector<Folder> &folders() const { return records; }

    // The file's text, and the record read from such a text: true when something was passed
    // over.
    std::string toText() const;
    bool fromText(const std::string &text);

    // Whether an identity can be remembered and kept as a line of the identity file: not empty,
    // at most MAX_IDENTITY_BYTES, no line break or NUL in it.
    static bool isKeepableIdentity(const std::string &identity);

private:
    // Puts record last, in place of the one of its path, dropping the oldest past MAX_FOLDERS.
    void put(const Folder &record);

    std::vector<Folder> records;
};

} // namespace trust
} // namespace veltane
