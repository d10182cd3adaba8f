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

#include "resource/Memory.h"
#include "trust/SaveSignature.h"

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
// The largest container file read whole: the header, the stream and the signing trailer of
// trust/SaveSignature.h after it.
constexpr uint64_t SAVE_MAX_FILE_BYTES = SAVE_MAX_STREAM_BYTES + 12 + trust::SAVE_SIGNATURE_BYTES;

// Builds a whole container of the given kind around the object stream: header, then the
// stream deflated at level 9 (zlib framing). True on failure (nothing usable in out).
bool encodeSaveContainer(uint8_t kind, const uint8_t *stream, size_t size, std::vector<uint8_t> &out);

// The container kind that a file of that role takes (trust::saveRoleOfName says the role).
uint8_t saveKindOfRole(trust::SaveRole role);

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
    OverLimit,     // the stream is longer than the reader's own limit (below the container's)
};

// Reads a container. The header's version (once the first 8 bytes are there) is stored in
// out.version even when the container is refused. A compressed body must inflate to exactly
// the length the header gives, with an intact checksum; otherwise nothing is handed out.
// streamLimit: the longest stream the reader takes, in bytes (a save from elsewhere takes less
// than SAVE_MAX_STREAM_BYTES); a longer one is refused from its header, before anything is
// allocated or inflated.
SaveContainerError decodeSaveContainer(const uint8_t *data, size_t size, SaveContainer &out,
                                       uint64_t streamLimit = SAVE_MAX_STREAM_BYTES);

} // namespace veltane
