// The installation key and the game the save fuzz targets check signatures with: the seeds
// named signed_* carry a trailer under the key for the game "fuzz" and the role of their kind
// (signed_elsewhere one under another key).
#pragma once
#include "platform/InstallationKey.h"
#include "save/SaveContainer.h"

namespace veltane {

inline const platform::InstallationKey &fuzzInstallationKey() {
    static const platform::InstallationKey key = [] {
        platform::InstallationKey bytes{};
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }();
    return key;
}

// The game's identity the seeds are signed for; the targets' games are set up to have it.
inline const char *fuzzGameIdentity() {
    return "fuzz";
}

// What a container of that kind byte is signed for in the fuzzer's game.
inline trust::SaveSignedFor fuzzSignedFor(uint8_t kind) {
    trust::SaveSignedFor signedFor;
    signedFor.game = fuzzGameIdentity();
    signedFor.role = kind == SAVE_KIND_GLOBAL   ? trust::SaveRole::Global
                     : kind == SAVE_KIND_SYSTEM ? trust::SaveRole::System
                                                : trust::SaveRole::Slot;
    return signedFor;
}

} // namespace veltane
