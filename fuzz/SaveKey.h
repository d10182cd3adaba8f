// The installation key the save fuzz targets check signatures with: the seeds named signed_*
// carry a trailer under it (signed_elsewhere one under another key).
#pragma once
#include "platform/InstallationKey.h"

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

} // namespace veltane
