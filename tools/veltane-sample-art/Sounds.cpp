// The sample game's music and chime: plucked notes of a pentatonic tune, and a bell.
#include "Sounds.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Sample rate shared by both composers, the WAVE header and the Vorbis encoder; a time in seconds
// times kRate gives a frame index.
constexpr int kRate = 44100;

// Interleaved stereo samples from -1 to 1.
using Stereo = std::vector<float>;

// Adds a note that decays from its attack; with wrap its tail runs on from the start of the
// buffer, so that the buffer loops without a seam.
void addNote(Stereo &out, double start, double hz, double amplitude, double decay, double pan, bool wrap) {
    // A frame is one left/right pair, so the frame count is half the float count.
    const size_t frames = out.size() / 2;
    const size_t first = static_cast<size_t>(start * kRate);
    // The note runs for six decay constants, where exp(-6) leaves about 0.25% of its level; decay
    // 0.35 gives 2.1 s, or 92610 frames.
    const size_t length = static_cast<size_t>(decay * 6.0 * kRate);
    for (size_t i = 0; i < length; ++i) {
        size_t at = first + i;
        if (at >= frames) {
            if (!wrap)
                break;
            // A tail that passes the end lands at the buffer's start. The last arpeggio note
            // starts at frame 338100 of 352800, so its final 77910 frames fold to frames 0 onward.
            at %= frames;
        }
        // t counts from the note's own start, not from the folded index, so the envelope carries
        // on unbroken across the wrap.
        const double t = static_cast<double>(i) / kRate;
        // Rises linearly over the first 10 ms so the note does not start with a click.
        const double attack = std::min(1.0, t / 0.01);
        // A fundamental plus its octave at 0.3 strength.
        const double value = amplitude * attack * std::exp(-t / decay) *
                             (std::sin(2.0 * M_PI * hz * t) + 0.3 * std::sin(4.0 * M_PI * hz * t));
        // Pan scales the two channels in opposite directions: at 0.25 the left gets 0.75 and the
        // right 1.25. Notes add, so sums may pass 1.
        out[at * 2] += static_cast<float>(value * (1.0 - pan));
        out[at * 2 + 1] += static_cast<float>(value * (1.0 + pan));
    }
}

// Eight seconds at 90 beats a minute: an arpeggio over a low drone, every note below 700 Hz so
// that the chime stands apart.
Stereo composeMusic() {
    // 8 s × 44100 frames × 2 channels = 705600 floats.
    Stereo out(static_cast<size_t>(8 * kRate) * 2, 0.0f);
    const double scale[] = {220.0, 261.63, 293.66, 329.63, 392.0, 440.0, 523.25, 587.33};
    const int tune[] = {0, 2, 4, 5, 7, 5, 4, 2, 3, 4, 6, 7, 6, 4, 3, 1, 0, 2, 4, 7, 6, 5, 4, 2};
    // 24 notes share 8 s, so each starts 1/3 s after the last.
    const double beat = 8.0 / 24.0;
    for (int i = 0; i < 24; ++i)
        addNote(out, i * beat, scale[tune[i]], 0.16, 0.35, i % 2 ? 0.25 : -0.25, true);
    // A drone note starts every 2 s, alternating between two pitches. Its 5.4 s tail overlaps the
    // next drone notes and wraps past the end.
    for (int bar = 0; bar < 4; ++bar)
        addNote(out, bar * 2.0, bar % 2 ? 146.83 : 110.0, 0.12, 0.9, 0.0, true);
    return out;
}

// A bell at 1568 Hz with two inharmonic partials, ringing for a second.
Stereo composeChime() {
    // With wrap off, the 1.5 s tail of the first partial is cut at 1 s.
    Stereo out(static_cast<size_t>(kRate) * 2, 0.0f);
    addNote(out, 0.0, 1568.0, 0.30, 0.25, 0.0, false);
    addNote(out, 0.0, 1568.0 * 2.76, 0.08, 0.12, 0.0, false);
    addNote(out, 0.0, 1568.0 * 5.40, 0.04, 0.06, 0.0, false);
    return out;
}

// Out-of-range sums are clamped first; 1.0 becomes 32767 and -1.0 becomes -32767.
int16_t toSample(float value) {
    return static_cast<int16_t>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
}

// Writes the lowest byte first, the little-endian order RIFF uses.
void put(FILE *out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), out);
}

bool writeWave(const std::string &path, const Stereo &samples) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::fputs("RIFF", out);
    // The RIFF size counts what follows it: "WAVE" (4), the fmt chunk (8 + 16) and the data header
    // (8), which is 36 plus the samples.
    put(out, 36 + dataBytes, 4);
    std::fputs("WAVEfmt ", out);
    put(out, 16, 4);
    // PCM, two channels, byte rate of 4 bytes per frame, block align 4, and 16 bits per sample.
    put(out, 1, 2);
    put(out, 2, 2);
    put(out, kRate, 4);
    put(out, kRate * 4, 4);
    put(out, 4, 2);
    put(out, 16, 2);
    std::fputs("data", out);
    put(out, dataBytes, 4);
    for (float value : samples)
        put(out, static_cast<uint16_t>(toSample(value)), 2);
    // The result relies on fclose reporting buffered write errors.
    return std::fclose(out) == 0;
}

bool writeVorbis(const std::string &path, const Stereo &samples) {
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, kRate, 0.3f) != 0) {
        vorbis_info_clear(&info);
        std::fclose(out);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 20250101);
    ogg_page page;
    bool failed = false;
    // failed stays set once true, and the short-circuit then skips every later write.
    auto writePage = [&] {
        failed = failed || std::fwrite(page.header, 1, static_cast<size_t>(page.header_len), out) !=
                               static_cast<size_t>(page.header_len);
        failed = failed || std::fwrite(page.body, 1, static_cast<size_t>(page.body_len), out) !=
                               static_cast<size_t>(page.body_len);
    };
    ogg_packet header, commentHeader, codeHeader;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    // Flushing puts the three header packets on their own pages before any audio.
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();
    auto drain = [&] {
        ogg_packet packet;
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                    writePage();
            }
        }
    };
    const size_t frames = samples.size() / 2;
    // Feeds the encoder 4096 frames at a time; 352800 frames make 86 full chunks and one of 480.
    for (size_t start = 0; start < frames; start += 4096) {
        const size_t n = std::min<size_t>(4096, frames - start);
        float **buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (size_t i = 0; i < n; ++i) {
            // Splits the interleaved samples into one plane per channel.
            buffer[0][i] = samples[(start + i) * 2];
            buffer[1][i] = samples[(start + i) * 2 + 1];
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        drain();
    }
    // Writing zero frames marks the end of input, so the last drain emits the final packets and
    // the flush writes the last partial page.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    while (ogg_stream_flush(&stream, &page) != 0)
        writePage();
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return std::fclose(out) == 0 && !failed;
}

} // namespace

// Because && short-circuits, the chime is not written if the music fails.
bool writeSampleSounds(const std::string &folder) {
    return writeVorbis(folder + "/dawn.ogg", composeMusic()) &&
           writeWave(folder + "/chime.wav", composeChime());
}
