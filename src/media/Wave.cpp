// Reading RIFF/WAVE files.
#include "media/Wave.h"

#include <algorithm>
#include <cstring>

#include "resource/File.h"

namespace veltane {

namespace {

uint16_t get16(const uint8_t *p) {
    // Both helpers read little-endian values: the bytes 44 AC 00 00 read as 44100.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Chunks of odd size are followed by a pad byte that their size does not count.
int64_t paddedSize(uint32_t size) {
    return static_cast<int64_t>(size) + (size & 1u);
}

} // namespace

bool CWave::findChunk(const char *id, uint32_t &size) {
    for (;;) {
        uint8_t header[8];
        // A short header means the file ended before a chunk with that id was found.
        if (file->read(header, 8) != 8)
            return true;
        size = get32(header + 4);
        if (std::memcmp(header, id, 4) == 0)
            return false;
        // The seek is relative to the current position (whence 1). It skips the body and any pad
        // byte and lands on the next header.
        if (file->seek(paddedSize(size), 1) != 0)
            return true;
    }
}

bool CWave::open(std::shared_ptr<CFile> source) {
    opened = false;
    if (!source)
        return true;
    // fail swaps back, so a refused open restores the file this object held before. opened stays
    // false.
    std::swap(file, source);
    auto fail = [&] {
        std::swap(file, source);
        return true;
    };
    uint8_t riff[12];
    if (file->seek(0, 0) != 0 || file->read(riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail();

    uint32_t formatSize = 0;
    if (findChunk("fmt ", formatSize))
        return fail();
    // The format chunk may be longer than 16 bytes. Its start is kept so that the seek below can
    // skip the whole chunk.
    const int64_t formatStart = file->tell();
    uint8_t format[16];
    if (formatStart < 0 || file->read(format, 16) != 16)
        return fail();
    const uint16_t formatTag = get16(format);
    const uint16_t formatChannels = get16(format + 2);
    const uint32_t rate = get32(format + 4);
    const uint32_t averageBytes = get32(format + 8);
    const uint16_t blockAlign = get16(format + 12);
    const uint16_t bits = get16(format + 14);
    // Only what the mixer plays: PCM of 8, 16 or 24 bits, one or two channels, a real rate
    // and consistent frame and rate figures (compared in 64 bits so that no product wraps
    // into agreement).
    const uint32_t frameBytes = static_cast<uint32_t>(formatChannels) * (bits / 8u);
    // For 16-bit stereo at 44100, frameBytes is 4, so blockAlign must be 4 and averageBytes must
    // be 176400.
    if (formatTag != 1 || (formatChannels != 1 && formatChannels != 2) ||
        (bits != 8 && bits != 16 && bits != 24) || rate == 0 || blockAlign == 0 || blockAlign != frameBytes ||
        static_cast<uint64_t>(rate) * frameBytes != averageBytes)
        return fail();

    uint32_t size = 0;
    if (file->seek(formatStart + paddedSize(formatSize), 0) != 0 || findChunk("data", size))
        return fail();
    const int64_t dataStart = file->tell();
    // The start of the data must fit in dataOffset, which is a uint32_t.
    if (dataStart < 0 || dataStart > 0xFFFFFFFFll)
        return fail();

    channels = formatChannels;
    samplesPerSec = rate;
    bitsPerSample = bits;
    dataSize = size;
    dataOffset = static_cast<uint32_t>(dataStart);
    readPosition = 0;
    opened = true;
    // The loop part is opened only after this sound's own state is set.
    loopPart = openLoopPart(*file, [] { return std::make_shared<CWave>(); });
    return false;
}

int32_t CWave::read(void *buffer, int32_t count) {
    if (inLoopPart)
        return loopPart->read(buffer, count);
    if (!opened)
        return 0;
    count = std::max(count, 0);
    // A negative count reads nothing. The request is held to the bytes left in the data chunk.
    const uint32_t wanted = std::min<uint32_t>(static_cast<uint32_t>(count), dataSize - readPosition);
    const uint32_t got = wanted == 0 ? 0 : file->read(buffer, wanted);
    readPosition += got;
    // When the data chunk is used up, the rest of the buffer comes from the loop part in the same
    // call.
    if (readPosition >= dataSize && loopPart) {
        inLoopPart = true;
        const int32_t more =
            loopPart->read(static_cast<uint8_t *>(buffer) + got, count - static_cast<int32_t>(got));
        return static_cast<int32_t>(got) + std::max(more, 0);
    }
    return static_cast<int32_t>(got);
}

void CWave::rewind() {
    if (inLoopPart) {
        loopPart->rewind();
        return;
    }
    if (!opened)
        return;
    // rewind goes back to the start of the data chunk, not the start of the file. It seeks from
    // the start of the file (whence 0).
    file->seek(dataOffset, 0);
    readPosition = 0;
}

} // namespace veltane
