// What a foreign session spends: the one account of the memory, pictures, objects and files that
// marked work (what runs for a save from elsewhere after the player's Yes) makes and keeps while
// the game runs. Every marked allocation, decode and write asks it first; a refusal leaves the work
// undone, and the caller logs it. The game's own work is never counted here.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace veltane {
namespace trust {

// What marked work keeps in memory, each kind counted apart and all of them together.
enum class KeptKind : int {
    Variables, // bytes of the values marked writes leave in the variable store
    Pictures,  // bytes of the surfaces that marked tags decoded, while they are held
    Lua,       // bytes of Lua's memory that marked code allocated, while it lives
    Objects,   // the objects marked work makes and keeps, each at its fixed cost (KeptObject.h)
    Sounds,    // the sound players marked work started (their buffers), while they live
};
constexpr int kKeptKinds = 5;

// The account of one running game. What it promises:
// - Memory: the bytes that marked work keeps, summed over the kinds, stay within
//   kSessionBytes; of them, the variables' values (which the player's next save carries) within
//   kVariableBytes, and the objects (layers, tweens, reactions, records, back-log entries,
//   which every frame walks or the player's next save carries) within kObjectBytes. keep
//   charges bytes when both bounds allow them and answers false, with nothing charged, when
//   either would be passed; letGo gives bytes back (never below zero).
// - Sounds: a sound that marked work plays keeps its player's buffer and a fixed share for its
//   decoder as Sounds while it lives, within the session's bound.
// - Pictures: one picture that a marked tag decodes has at most kPicturePixels pixels, asked
//   before its pixels are made (mayDecodePicture); its bytes are then kept as Pictures.
// - Disk: the files that marked writes make below the save folder stay within kWrittenFiles
//   names and kWrittenBytes bytes, counting each name's latest size (a name written again
//   replaces its bytes).
// - A save from elsewhere inflates to at most kForeignSaveBytes of stream (the player's own
//   and the game's keep the container's own limit).
// - Safe to ask from any thread (pictures decode on the loader thread). Nothing here logs: the
//   caller, who knows what was refused, does.
class CMarkedSpending {
public:
    static constexpr uint64_t kMiB = uint64_t{1} << 20;
    // Everything marked work keeps in memory at once.
    static constexpr uint64_t kSessionBytes = 256 * kMiB;
    // Of that, the values of variables: the player's next save carries them, and must still fit.
    static constexpr uint64_t kVariableBytes = 64 * kMiB;
    // Of that, the objects, at their fixed costs: the frames walk the layers and tweens, and the
    // player's next save carries the records and reactions.
    static constexpr uint64_t kObjectBytes = 32 * kMiB;
    // The pixels of one picture a marked tag decodes (4096 x 4096).
    static constexpr uint64_t kPicturePixels = uint64_t{1} << 24;
    // What marked writes leave below the save folder.
    static constexpr uint32_t kWrittenFiles = 32;
    static constexpr uint64_t kWrittenBytes = 64 * kMiB;
    // The inflated stream of a save from elsewhere.
    static constexpr uint64_t kForeignSaveBytes = 32 * kMiB;

    CMarkedSpending() = default;
    CMarkedSpending(const CMarkedSpending &) = delete;
    CMarkedSpending &operator=(const CMarkedSpending &) = delete;

    // ---- Memory ----
    // Charges bytes to kind; false (nothing charged) when kind's bound or the session's would be
    // passed.
    bool keep(KeptKind kind, uint64_t bytes);
    // Gives back bytes of kind that were charged (saturates at zero).
    void letGo(KeptKind kind, uint64_t bytes);
    // One value that marked work replaces: from oldBytes to newBytes of kind. Growth is charged
    // as keep charges it (false, nothing changed, when it does not fit); shrinking gives back.
    bool change(KeptKind kind, uint64_t oldBytes, uint64_t newBytes);
    // Whether keep would charge bytes of kind now (nothing is charged).
    bool mayKeep(KeptKind kind, uint64_t bytes) const;
    // The bound of kind: kVariableBytes, kObjectBytes, or the session's.
    static uint64_t boundOf(KeptKind kind);
    uint64_t kept(KeptKind kind) const;
    uint64_t keptInAll() const;

    // ---- Pictures ----
    // Whether a marked tag may decode a picture of width x height pixels: at most
    // kPicturePixels of them (one that claims none makes none: its decoder judges it).
    static bool mayDecodePicture(uint64_t width, uint64_t height);

    // ---- Disk ----
    // Charges a marked write of bytes under name (an engine path below the save folder, as the
    // writer names it): a name not written before takes one of the files. False (nothing
    // charged) when the files or the bytes would pass their bounds.
    bool mayWriteFile(const std::string &name, uint64_t bytes);
    uint32_t filesWritten() const;
    uint64_t bytesWritten() const;

private:
    bool fits(int index, uint64_t bytes) const;

    mutable std::mutex mutex;
    uint64_t keptBytes[kKeptKinds] = {};
    uint64_t keptTotal = 0;
    std::map<std::string, uint64_t> written; // by name: its latest size
    uint64_t writtenBytes = 0;
};

} // namespace trust
} // namespace veltane
