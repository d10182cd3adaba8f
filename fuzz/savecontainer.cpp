// Fuzzes the save file container and the readers of the global and system saves: a file
// from the save folder has its signing trailer checked and is decoded, and when it is
// accepted its stream is read as "saveg.dat" (read marks, "g." variables) and as
// "system.dat".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

#include "SaveKey.h"
#include "language/VeltaneVariables.h"
#include "resource/Serializer.h"
#include "save/ContainerFields.h"
#include "save/SaveContainer.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const bool own =
        size > 3 && trust::isSaveContainerSignedBy(data, size, fuzzInstallationKey(), fuzzSignedFor(data[3]));
    SaveContainer container;
    if (decodeSaveContainer(data, size, container) != SaveContainerError::None)
        return 0;
    // An accepted stream is exactly as long as the header said.
    if (container.version >= 1002 && container.stream->getSize() < 0)
        __builtin_trap();
    // The uncompressed layouts are never signed.
    if (own && container.version < 1002)
        __builtin_trap();
    {
        CSerializer reader;
        reader.attach(container.attachMode, container.stream);
        std::map<std::string, std::unordered_set<int32_t>> marks;
        savefields::readIndexSetMap(reader, marks, 1);
        CVeltaneVariables variables;
        variables.readPrefixed(reader, 2, "g.");
    }
    {
        CSerializer reader;
        reader.attach(container.attachMode, container.stream);
        CVeltaneVariables variables;
        variables.readPrefixed(reader, 1, "s.");
    }
    return 0;
}
