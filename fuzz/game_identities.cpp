// Fuzzes the reader of the record of game identities that the installation keeps beside its
// key: whatever the text, reading it is bounded, and what was read is written and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trust/GameIdentities.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > trust::CGameIdentities::MAX_FILE_BYTES)
        return 0;
    trust::CGameIdentities record;
    record.fromText(std::string(reinterpret_cast<const char *>(data), size));
    if (record.folders().size() > trust::CGameIdentities::MAX_FOLDERS)
        std::abort();
    trust::CGameIdentities again;
    if (again.fromText(record.toText()) || !(again.folders() == record.folders()))
        std::abort();
    return 0;
}
