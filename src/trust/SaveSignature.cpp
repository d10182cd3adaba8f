// The signing trailer of save files, and the role a file's name gives it.
#include "trust/SaveSignature.h"

#include <cstring>

#include "resource/LittleEndian.h"

namespace veltane {
namespace trust {

namespace {

// The code of the bytes for a game and a role. The label keeps these codes apart from any other
// the key might ever make; the identity's length keeps it apart from the role.
bool signatureOf(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                 const SaveSignedFor &signedFor, platform::HmacSha256 &code) {
    static const char label[] = "veltane save";
    if (signedFor.game.size() > UINT32_MAX)
        return true;
    uint8_t length[4];
    putLittleEndian32(length, static_cast<uint32_t>(signedFor.game.size()));
    const uint8_t role = static_cast<uint8_t>(signedFor.role);
    return platform::computeHmacSha256(
        key.data(), key.size(),
        {{reinterpret_cast<const uint8_t *>(label), sizeof label},
         {length, sizeof length},
         {reinterpret_cast<const uint8_t *>(signedFor.game.data()), signedFor.game.size()},
         {&role, 1},
         {data, size}},
        code);
}

bool isAsciiNameOf(const std::string &name, const char *wanted) {
    const size_t length = std::strlen(wanted);
    if (name.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != wanted[i])
            return false;
    }
    return true;
}

} // namespace

SaveRole saveRoleOfName(const std::string &name) {
    // The name as the file system reads it: either separator, "." parts and doubled
    // separators left out.
    std::string last;
    int parts = 0;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            ++parts;
            last = part;
        }
        start = end + 1;
    }
    if (parts == 1 && isAsciiNameOf(last, "saveg.dat"))
        return SaveRole::Global;
    if (parts == 1 && isAsciiNameOf(last, "system.dat"))
        return SaveRole::System;
    return SaveRole::Slot;
}

bool signSaveBytes(std::vector<uint8_t> &bytes, const platform::InstallationKey &key, const SaveSignedFor &signedFor) {
    platform::HmacSha256 code;
    if (signatureOf(bytes.data(), bytes.size(), key, signedFor, code))
        return true;
    bytes.insert(bytes.end(), std::begin(SAVE_SIGNATURE_MARK), std::end(SAVE_SIGNATURE_MARK));
    bytes.insert(bytes.end(), code.begin(), code.end());
    return false;
}

bool isSaveBytesSignedBy(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                         const SaveSignedFor &signedFor) {
    if (!data || size < SAVE_SIGNATURE_BYTES)
        return false;
    const size_t signedBytes = size - SAVE_SIGNATURE_BYTES;
    const uint8_t *trailer = data + signedBytes;
    if (std::memcmp(trailer, SAVE_SIGNATURE_MARK, sizeof SAVE_SIGNATURE_MARK) != 0)
        return false;
    platform::HmacSha256 expected;
    if (signatureOf(data, signedBytes, key, signedFor, expected))
        return false;
    return platform::equalInConstantTime(expected.data(), trailer + sizeof SAVE_SIGNATURE_MARK, expected.size());
}

bool isSaveContainerSignedBy(const uint8_t *data, size_t size, const platform::InstallationKey &key,
                             const SaveSignedFor &signedFor) {
    // "BOW", the kind, the version and the stream's length come before the body.
    constexpr size_t kHeaderBytes = 12;
    if (!data || size < kHeaderBytes + SAVE_SIGNATURE_BYTES || std::memcmp(data, "BOW", 3) != 0)
        return false;
    const uint32_t version = getLittleEndian32(data + 4);
    if (version < 1002 || version > 1099)
        return false;
    return isSaveBytesSignedBy(data, size, key, signedFor);
}

} // namespace trust
} // namespace veltane
