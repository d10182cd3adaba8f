// Test sound files made in memory.
#include "common/SoundFixtures.h"

#include <vorbis/vorbisenc.h>

#include "platform/Charset.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace veltane::test {

namespace {
// Writes the low 16 bits low byte first, as RIFF wants; higher bits are dropped, so 0x12345 writes
// 0x45 then 0x23.
void put16(std::string &out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Two little-endian halves, low half first: 0x01020304 becomes the bytes 04 03 02 01.
void put32(std::string &out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
} // namespace

// An id longer than four characters is cut to four. The size field counts the body but not the pad
// byte, which keeps the next chunk on an even offset: a 3-byte body gives size 3 and a 12-byte
// chunk.
std::string riffChunk(const std::string &id, const std::string &body) {
    std::string chunk = id.substr(0, 4);
    put32(chunk, static_cast<uint32_t>(body.size()));
    chunk += body;
    if (body.size() % 2 == 1)
        chunk.push_back('\0');
    return chunk;
}

std::string waveFormatBody(uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits,
                           uint32_t averageBytes, uint16_t blockAlign) {
    // The default block align is one frame's bytes: 2 channels of 16 bits give 4.
    const uint16_t align = blockAlign ? blockAlign : static_cast<uint16_t>(channels * (bits / 8));
    std::string body;
    put16(body, formatTag);
    put16(body, channels);
    put32(body, rate);
    // The default byte rate is rate times align: 44100 x 4 = 176400.
    put32(body, averageBytes ? averageBytes : rate * align);
    put16(body, align);
    put16(body, bits);
    return body;
}

std::string riffWave(const std::string &chunks) {
    std::string file = "RIFF";
    // The RIFF size counts "WAVE" and the chunks, not the eight bytes of "RIFF" and the size
    // itself.
    put32(file, static_cast<uint32_t>(chunks.size() + 4));
    return file + "WAVE" + chunks;
}

// Format tag 1 is integer PCM.
std::string makeWave(const std::string &pcm, uint16_t channels, uint32_t rate, uint16_t bits) {
    return riffWave(riffChunk("fmt ", waveFormatBody(1, channels, rate, bits)) + riffChunk("data", pcm));
}

std::string makeCutWave(const std::string &pcm, uint32_t claimedBytes, uint16_t channels, uint32_t rate,
                        uint16_t bits) {
    // The "data" header is written by hand so its size can differ from the bytes that follow. No
    // pad byte is added, even after an odd pcm.
    std::string data = "data";
    put32(data, claimedBytes);
    return riffWave(riffChunk("fmt ", waveFormatBody(1, channels, rate, bits)) + data + pcm);
}

std::string pcmBytes(const std::vector<int16_t> &samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t sample : samples)
        put16(bytes, static_cast<uint16_t>(sample));
    return bytes;
}

std::vector<int16_t> sineFrames(uint32_t frames, uint16_t channels, uint32_t rate, double hz,
                                double amplitude) {
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * channels);
    // Radians per frame: 440 Hz at 44100 gives about 0.0627.
    const double step = 2.0 * M_PI * hz / rate;
    for (uint32_t i = 0; i < frames; ++i) {
        // An amplitude of 1 peaks at +/-32767, so -32768 is never produced.
        const auto value = static_cast<int16_t>(std::lround(std::sin(step * i) * amplitude * 32767.0));
        for (uint16_t c = 0; c < channels; ++c)
            samples.push_back(value);
    }
    return samples;
}

std::vector<int16_t> rampFrames(uint32_t frames, uint16_t channels, int16_t first) {
    std::vector<int16_t> samples;
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c)
            samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(first) + i));
    return samples;
}

// Whatever code was set before is saved and given back by the destructor, so an earlier setting
// survives the test.
Utf8FileNames::Utf8FileNames() : saved(getCharsetCode()) {
    setCharsetCode(2);
}

Utf8FileNames::~Utf8FileNames() {
    setCharsetCode(saved);
}

std::string makeVorbis(const std::vector<int16_t> &samples, uint16_t channels, uint32_t rate) {
    vorbis_info info;
    vorbis_info_init(&info);
    // Quality 0.4 VBR. On failure, for example an unsupported channel count or rate, an empty
    // string is returned; only info has been set up by then, so only it is cleared.
    if (vorbis_encode_init_vbr(&info, channels, static_cast<long>(rate), 0.4f) != 0) {
        vorbis_info_clear(&info);
        return std::string();
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    std::string file;
    ogg_page page;
    auto appendPage = [&] {
        file.append(reinterpret_cast<const char *>(page.header), static_cast<size_t>(page.header_len));
        file.append(reinterpret_cast<const char *>(page.body), static_cast<size_t>(page.body_len));
    };
    ogg_packet header, commentHeader, codeHeader;
    // The three header packets are flushed before any audio goes in, so the audio begins on a page
    // of its own after them.
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage();

    // Samples past the last whole frame are ignored: 5 samples on 2 channels are 2 frames.
    const size_t frames = samples.size() / channels;
    const size_t chunk = 1024;
    // Takes every block the analysis has ready, encodes it, and pages out each packet the bitrate
    // manager releases. Only full pages come out here.
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                    appendPage();
            }
        }
    };
    for (size_t start = 0; start < frames; start += chunk) {
        const size_t n = std::min(chunk, frames - start);
        float **buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i)
            for (uint16_t c = 0; c < channels; ++c)
                buffer[c][i] = samples[(start + i) * channels + c] / 32768.0f;
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        drain();
    }
    // Writing 0 frames ends the input, so the final drain yields the last blocks and the
    // end-of-stream packet.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    // Forces out the partly filled last page, which pageout holds back.
    while (ogg_stream_flush(&stream, &page) != 0)
        appendPage();

    // Cleared in the reverse order of their set-up.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return file;
}

} // namespace veltane::test
