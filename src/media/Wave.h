// RIFF/WAVE files of uncompressed PCM (8, 16 or 24 bits, one or two channels).
#pragma once
#include <cstdint>
#include <memory>

#include "media/Sound.h"

namespace veltane {

class CWave : public ISound {
public:
    CWave() = default;
    ~CWave() override = default;

    bool open(std::shared_ptr<CFile> file) override;
    void preload() override {}
    int32_t read(void *buffer, int32_t count) override;
    void rewind() override;
    uint32_t getSamplesPerSec() override { return samplesPerSec; }
    uint16_t getBitsPerSample() override { return bitsPerSample; }
    uint16_t getChannels() override { return channels; }
    int32_t getDataSize() override { return static_cast<int32_t>(dataSize); }
    int32_t getLoopDataSize() override { return loopPart ? loopPart->getDataSize() : 0; }

private:
    // Reads chunk headers until one named id; its size goes to size. True when the file ends
    // first.
    bool findChunk(const char *id, uint32_t &size);

    std::shared_ptr<CFile> file;
    bool opened = false;
    uint32_t samplesPerSec = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    uint32_t readPosition = 0;
    std::shared_ptr<ISound> loopPart;
    bool inLoopPart = false;
};

} // namespace veltane
