// Fuzzes the WAVE source: open, read everything in pieces, rewind and read a piece again.
#include <cstdint>
#include <memory>
#include <vector>

#include "MemoryFile.h"
#include "media/Wave.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CWave wave;
    if (wave.open(std::make_shared<MemoryFile>(data, size)))
        return 0;
    // Whole frames, as the players read.
    const uint32_t frame = wave.getChannels() * (wave.getBitsPerSample() / 8u);
    std::vector<uint8_t> piece(frame * 257u);
    int64_t total = 0;
    for (int i = 0; i < 4096; ++i) {
        const int32_t n = wave.read(piece.data(), static_cast<int32_t>(piece.size()));
        if (n < 0 || n > static_cast<int32_t>(piece.size()))
            __builtin_trap();
        total += n;
        if (n < static_cast<int32_t>(piece.size()))
            break;
    }
    (void)total;
    wave.rewind();
    wave.read(piece.data(), static_cast<int32_t>(piece.size()));
    return 0;
}
