// Who signed a save file: the trailer this installation appends to every save it writes, a
// keyed code (HMAC-SHA-256 under the installation key) of the file's bytes, of the game they
// belong to and of the role the file's name gives them. Readers that do not know the trailer
// stop at the end of the container's zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Hmac.h"
#include "platform/InstallationKey.h"

namespace veltane {
namespace trust {

// What a file is for, which its name alone says: "saveg.dat" and "system.dat" at the top of the
// save folder (in any case of their letters, as the file system finds them) are the global and
// the system save, every other name a slot. A state that Lua keeps in memory (saveToMemory) has
// a role of its own, so that it never passes for a file.
enum class SaveRole : uint8_t { Slot = 1, Global = 2, System = 3, Memory = 4 };
SaveRole saveRoleOfName(const std::string &name);

// What a signature binds besides the bytes: the game the save belongs to (its identity, see
// CSaveTrust::gameIdentity) and the file's role. A save of another game, or a file renamed to
// another role, does not pass as signed.
struct SaveSignedFor {
    std::string game;
    SaveRole role = SaveRole::Slot;
};

// The trailer: this mark, then the code of a label, the game's identity (its 32-bit length
// first), the role byte and every byte before the trailer.
constexpr uint8_t SAVE_SIGNATURE_MARK[4] = {'V', 'S', 'I', 'G'};
constexpr size_t SAVE_SIGNATURE_BYTES = sizeof SAVE_SIGNATURE_MARK + platform::HMAC_SHA256_BYTES;

// Appends the trailer to bytes under key, for that game and role. True on failure, and the
// bytes are then as they were.
bool signSaveBytes(std::vector<uint8_t> &bytes, const platform::InstallationKey &key, const SaveSignedFor &signedFor);
// Whether the bytes end in a trailer whose code, under key, for that game and role, matches every
// byte before it. A missing, malformed or wrong trailer is false.
bool isSaveBytesSignedBy(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                         const SaveSignedFor &signedFor);
// The same for a save container ("BOW", kind, version...): only containers of a compressed
// version (1002 and later) are ever signed; the older layouts run to the end of the file, so a
// trailer there would be part of their stream.
bool isSaveContainerSignedBy(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                             const SaveSignedFor &signedFor);

} // namespace trust
} // namespace veltane
