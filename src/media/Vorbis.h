// Ogg Vorbis files (one or two channels), decoded to 16-bit PCM through vorbisfile, from the
// file or from a copy of it in memory.
#pragma once
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>

#include "media/Sound.h"

namespace veltane {

class CMemory;

class CVorbis : public ISound {
public:
    CVorbis();
    ~CVorbis() override;
    CVorbis(const CVorbis &) = delete;
    CVorbis &operator=(const CVorbis &) = delete;

    bool open(std::shared_ptr<CFile> file) override;
    // Reads the whole file into memory (up to the audio buffer cap; a larger file stays where
    // it is) and closes it, and the loop part's likewise.
    void preload() override;
    int32_t read(void *buffer, int32_t count) override;
    void rewind() override;
    uint32_t getSamplesPerSec() override { return static_cast<uint32_t>(samplesPerSec); }
    uint16_t getBitsPerSample() override { return 16; }
    uint16_t getChannels() override { return channels; }
    int32_t getDataSize() override { return dataSize; }
    int32_t getLoopDataSize() override { return loopPart ? loopPart->getDataSize() : 0; }

private:
    static size_t vorbisRead(void *destination, size_t size, size_t count, void *source);
    static int vorbisSeek(void *source, ogg_int64_t offset, int whence);
    static int vorbisClose(void *source);
    static long vorbisTell(void *source);
    // Opens the decoder on the file or the memory copy; true on failure.
    bool openDecoder();
    void clearDecoder();

    ov_callbacks callbacks;
    std::shared_ptr<CFile> file;
    std::shared_ptr<CMemory> memory;
    uint32_t memoryPosition = 0;
    uint32_t memorySize = 0;
    int32_t samplesPerSec = 0;
    uint16_t channels = 0;
    int32_t dataSize = 0;
    OggVorbis_File decoder;
    bool decoderOpen = false;
    std::shared_ptr<ISound> loopPart;
    bool inLoopPart = false;
};

} // namespace veltane
