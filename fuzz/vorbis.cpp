// Fuzzes the Ogg Vorbis source: open, read up to a few megabytes in pieces of whole frames,
// rewind, then preload (the stream from memory) and read again.
#include <cstdint>
#include <memory>
#include <vector>

#include "MemoryFile.h"
#include "media/Vorbis.h"

using namespace veltane;

namespace {
// Reads pieces until a short one or the budget; every result must fit the piece.
void readSome(CVorbis &vorbis, std::vector<char> &piece, int pieces) {
    for (int i = 0; i < pieces; ++i) {
        const int32_t n = vorbis.read(piece.data(), static_cast<int32_t>(piece.size()));
        if (n < 0 || n > static_cast<int32_t>(piece.size()))
            __builtin_trap();
        if (n < static_cast<int32_t>(piece.size()))
            return;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CVorbis vorbis;
    if (vorbis.open(std::make_shared<MemoryFile>(data, size)))
        return 0;
    std::vector<char> piece(vorbis.getChannels() * 2u * 1024u);
    readSome(vorbis, piece, 512);
    vorbis.rewind();
    readSome(vorbis, piece, 4);
    vorbis.preload();
    readSome(vorbis, piece, 64);
    vorbis.rewind();
    readSome(vorbis, piece, 4);
    // Less room than a frame.
    char odd[3];
    vorbis.read(odd, vorbis.getChannels() == 2 ? 3 : 1);
    return 0;
}
