// Fuzzes the PNG text-chunk walker and the PNG decoder on the same bytes.
#include <map>
#include <memory>
#include <string>

#include "MemoryFile.h"
#include "display/Png.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CPng png;
    std::map<std::string, std::string> texts;
    png.readTextChunks(std::make_shared<MemoryFile>(data, size), texts);
    auto surface = makeSurface();
    png.load(surface, std::make_shared<MemoryFile>(data, size));
    return 0;
}
