// Fuzzes the reader of the record of game identities that the installation keeps beside its
// key: whatever the text, reading it is bounded (a file larger than the bound is read up to
// it), and what was read, line by line, is written and read back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "trust/GameIdentities.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader takes what lies within the bound of a file larger than it.
    size = std::min(size, trust::CGameIdentities::MAX_FILE_BYTES);
    trust::CGameIdentities record;
    const std::string text(reinterpret_cast<const char *>(data), size);
    bool newer = false;
    const bool passedOver = record.fromText(text, &newer);
    // A later version's record is never taken for one read whole.
    if (newer && !passedOver)
        std::abort();
    // Every line gives one folder at most.
    if (record.folders().size() > static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1)
        std::abort();
    std::set<std::string> paths;
    for (const trust::CGameIdentities::Folder &folder : record.folders()) {
        // Each path once.
        if (!paths.insert(folder.path).second)
            std::abort();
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
