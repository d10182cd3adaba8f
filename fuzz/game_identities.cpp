// Fuzzes the reader of the record of game identities that the installation keeps beside its
// key: whatever the text, reading it is bounded (a file larger than the bound is read up to
// it), and what was read is written and read back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trust/GameIdentities.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader takes what lies within the bound of a file larger than it.
    size = std::min(size, trust::CGameIdentities::MAX_FILE_BYTES);
    trust::CGameIdentities record;
    record.fromText(std::string(reinterpret_cast<const char *>(data), size));
    if (record.folders().size() > trust::CGameIdentities::MAX_FOLDERS)
        std::abort();
    for (const trust::CGameIdentities::Folder &folder : record.folders()) {
        if (folder.declined.size() > trust::CGameIdentities::MAX_DECLINED)
            std::abort();
        // A declined name is there once: the longest declined first, none twice.
        for (size_t i = 0; i < folder.declined.size(); ++i)
            if (std::find(folder.declined.begin() + static_cast<std::ptrdiff_t>(i) + 1, folder.declined.end(),
                          folder.declined[i]) != folder.declined.end())
                std::abort();
    }
    trust::CGameIdentities again;
    if (again.fromText(record.toText()) || !(again.folders() == record.folders()))
        std::abort();
    return 0;
}
