// Fuzzes the PNG text-chunk walker and the PNG decoder on the same bytes; the decoder once as
// the game's and once while marked work decodes, under the pictures' gate (PictureGate.h).
#include <map>
#include <memory>
#include <string>

#include "MemoryFile.h"
#include "PictureGate.h"
#include "display/Png.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CPng png;
    std::map<std::string, std::string> texts;
    png.readTextChunks(std::make_shared<MemoryFile>(data, size), texts);
    auto surface = makeSurface();
    png.load(surface, std::make_shared<MemoryFile>(data, size));

    CFuzzPictureGate gate(size);
    {
        auto marked = makeSurface();
        png.load(marked, std::make_shared<MemoryFile>(data, size));
        gate.check({marked.get()});
    }
    gate.checkAllGivenBack();
    return 0;
}
