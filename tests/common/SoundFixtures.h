// Sound files for tests, made in memory: RIFF/WAVE files chunk by chunk, and Ogg Vorbis files
// encoded with libvorbisenc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace veltane::test {

// A RIFF chunk: id, little-endian size, body and the pad byte after an odd body.
std::string riffChunk(const std::string &id, const std::string &body);
// The body of a "fmt " chunk; averageBytes and blockAlign of 0 are computed from the rest.
std::string waveFormatBody(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits,
                           uint32_t averageBytes = 0, uint16_t blockAlign = 0);
// "RIFF", a size, "WAVE" and the chunks.
std::string riffWave(const std::string &chunks);
// A plain PCM WAVE file of the bytes.
std::string makeWave(const std::string &pcm, uint16_t channels, uint32_t rate, uint16_t bits);
// A PCM WAVE file whose "data" chunk claims claimedBytes but holds only pcm (a cut file, or
// a header that claims a long sound without the test writing one).
std::string makeCutWave(const std::string &pcm, uint32_t claimedBytes, uint16_t channels, uint32_t rate,
                        uint16_t bits);

// 16-bit little-endian samples as bytes.
std::string pcmBytes(const std::vector<int16_t> &samples);
// Interleaved 16-bit frames of a sine (amplitude 0-1 of full scale), the same on every channel.
std::vector<int16_t> sineFrames(uint32_t frames, uint16_t channels, uint32_t rate, double hz,
                                double amplitude);
// Interleaved 16-bit frames counting up from first (frame i holds first + i on every channel,
// wrapping), so that tests can tell which frame they read.
std::vector<int16_t> rampFrames(uint32_t frames, uint16_t channels, int16_t first);

// While it lives, engine file names are UTF-8 (as the source text of the tests is).
class Utf8FileNames {
public:
    Utf8FileNames();
    ~Utf8FileNames();
    Utf8FileNames(const Utf8FileNames &) = delete;
    Utf8FileNames &operator=(const Utf8FileNames &) = delete;

private:
    int saved;
};

// An Ogg Vorbis file of the interleaved samples (1 to 8 channels).
std::string makeVorbis(const std::vector<int16_t> &samples, uint16_t channels, uint32_t rate);

} // namespace veltane::test
