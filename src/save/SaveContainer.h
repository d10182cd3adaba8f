// The save file container shared by slot saves, "saveg.dat" and "system.dat": the bytes
// "BOW", a kind byte, a 32-bit version, the 32-bit length of the object stream and the
// stream itself compressed with zlib. Versions 1000 and 1001 hold the stream uncompressed
// from offset 8, without the length. A container this installation wrote ends in a trailer
// that signs it; readers that do not know the trailer stop at the end of the zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Hmac.h"
#include "platform/InstallationKey.h"
#include "resource/Memory.h"

namespace veltane {

enum : uint8_t {
    SAVE_KIND_STATE = 0x53,  // 'S': the game state of a slot save
    SAVE_KIND_GLOBAL = 0x47, // 'G': "saveg.dat", read marks and "g." variables
    SAVE_KIND_SYSTEM = 0x58, // 'X': "system.dat", "s." variables
};

// The bytes every container begins with.
constexpr uint8_t SAVE_CONTAINER_MARK[3] = {'B', 'O', 'W'};
// Whether the size bytes at data begin with SAVE_CONTAINER_MARK.
bool hasSaveContainerMark(const uint8_t *data, size_t size);

// The version every file is written with, and the range that is read.
constexpr uint32_t SAVE_VERSION = 1003;
constexpr uint32_t SAVE_VERSION_FIRST = 1000;
constexpr uint32_t SAVE_VERSION_LAST = 1099;

// Limits on what a file may claim. Deflate cannot shrink data more than about 1032 to 1, so a
// longer stream than that is a damaged or foreign header; and no save of ours comes near
// 256 MiB. Larger files are refused before anything is allocated.
constexpr uint32_t SAVE_MAX_INFLATE_RATIO = 1032;
constexpr uint32_t SAVE_MAX_STREAM_BYTES = 256u << 20;
// The signing trailer after the compressed body: this mark, then the HMAC-SHA-256 under the
// installation key of a label, the game's identity (its 32-bit length first), the role byte and
// every byte before the trailer.
constexpr uint8_t SAVE_SIGNATURE_MARK[4] = {'V', 'S', 'I', 'G'};
constexpr size_t SAVE_SIGNATURE_BYTES = sizeof SAVE_SIGNATURE_MARK + platform::HMAC_SHA256_BYTES;
// The largest container file read whole.
constexpr uint64_t SAVE_MAX_FILE_BYTES = SAVE_MAX_STREAM_BYTES + 12 + SAVE_SIGNATURE_BYTES;

// Builds a whole container of the given kind around the object stream: header, then the
// stream deflated at level 9 (zlib framing). True on failure (nothing usable in out).
bool encodeSaveContainer(uint8_t kind, const uint8_t *stream, size_t size, std::vector<uint8_t> &out);

// What a file is for, which its name alone says: "saveg.dat" and "system.dat" at the top of the
// save folder (in any case of their letters, as the file system finds them) are the global and
// the system save, every other name a slot. Each takes only its own kind.
enum class SaveRole : uint8_t { Slot = 1, Global = 2, System = 3 };
SaveRole saveRoleOfName(const std::string &name);
uint8_t saveKindOfRole(SaveRole role);

// What a signature binds besides the bytes: the game the save belongs to (its identity, see
// CSaveData::gameIdentity) and the file's role. A save of another game, or a file renamed to
// another role, does not pass as signed.
struct SaveSignedFor {
    std::string game;
    SaveRole role = SaveRole::Slot;
};

// Appends the signing trailer to a container (as encodeSaveContainer builds it) under key,
// for that game and role. True on failure, and the container is then as it was.
bool signSaveContainer(std::vector<uint8_t> &container, const platform::InstallationKey &key,
                       const SaveSignedFor &signedFor);
// Whether the file is a container signed under key for that game and role: of a compressed
// version (1002 and later; the older layouts run to the end of the file and are never signed),
// ending in the trailer whose code matches every byte before it. A missing, malformed or wrong
// trailer is false.
bool isSaveContainerSignedBy(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                             const SaveSignedFor &signedFor);

// What a container holds: its kind, its version and the object stream with the key-table
// layout the serializer attaches it in (0: index at the end, 1: tables inline).
struct SaveContainer {
    uint8_t kind = 0;
    uint32_t version = 0;
    int32_t attachMode = 0;
    std::shared_ptr<CMemory> stream;
};

// Why a container was refused.
enum class SaveContainerError {
    None,
    NotAContainer, // shorter than its header, or no "BOW"
    Version,       // a version outside 1000 to 1099
    StreamLength,  // the stream length exceeds what the body could hold, or the limit
    DamagedBody,   // the zlib body is cut short, damaged, or inflates to another length
};

// Reads a container. The header's version (once the first 8 bytes are there) is stored in
// out.version even when the container is refused. A compressed body must inflate to exactly
// the length the header gives, with an intact checksum; otherwise nothing is handed out.
SaveContainerError decodeSaveContainer(const uint8_t *data, size_t size, SaveContainer &out);

} // namespace veltane
