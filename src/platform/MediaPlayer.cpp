// The media player over libavformat, libavcodec, libswscale and libswresample. Packets are
// read as the decoders ask for them and kept per stream in bounded queues; the picture shown
// is the last one whose time has come, converted to BGRA only when it is shown. The sound is
// converted to 16-bit stereo at the audio device's rate and streamed through a looping ring
// buffer of the device that update keeps filled ahead of what is heard.
#include "platform/MediaPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/AudioDevice.h"
#include "platform/Clock.h"
#include "platform/OsFile.h"
#include "platform/RealPath.h"
#include "platform/WindowSystem.h"

namespace veltane {
namespace platform {

namespace {

// Packets waiting for a decoder that has not asked for them yet; beyond this the oldest go
// (a badly interleaved file loses some of one stream rather than growing without end).
constexpr size_t kMaxQueuedPackets = 1024;
// The picture caps of the engine's surfaces: sides up to 32,767, at most 256 MiB of BGRA.
constexpr int kMaxPictureSide = 32767;
constexpr uint64_t kMaxPictureBytes = 256ull * 1024 * 1024;
// The sound's ring buffer holds this much ahead of what is heard; the frame loop refills it
// many times over before it comes round.
constexpr uint32_t kAudioRingMs = 1000;
// 16-bit stereo.
constexpr uint32_t kAudioFrameBytes = 4;

// The demuxer's read buffer.
constexpr int kInputBufferBytes = 64 * 1024;

// What the libraries may read and analyse to learn a file's streams while it opens: the bytes
// read, the time of the media looked at (the libraries' own defaults), and the streams a file
// may declare (real videos have a few; every one of them would be probed).
constexpr int64_t kProbeBytes = 5 * 1000 * 1000;
constexpr int64_t kProbeMicroseconds = 5 * 1000 * 1000;
constexpr int kMaxStreams = 32;
// The libraries' own bound of a picture's pixels, which they apply while they learn its size,
// before the owner's gate (PictureLimits::admit) is asked: the caps of the pictures this player
// converts, twice over, since their check counts a picture's rows aligned for their vector code
// (up to 64 pixels wider) while the gate judges its exact size. Past it a picture fails to
// decode, as a damaged one does.
constexpr int64_t kLibraryPixels = 2 * static_cast<int64_t>(kMaxPictureBytes / 4);
// A list of decoders that names none: a probe that decodes nothing opens no decoder.
constexpr const char *kNoDecoder = "none";

std::mutex heldHookMutex;
std::function<void(const std::string &)> heldHook;

// The file the player holds open: the demuxer reads it through these callbacks and never
// opens a name itself, so the file checked is the file played.
struct HeldInput {
    std::shared_ptr<CReadOnlyFile> file;
    int64_t position = 0;
};

int readHeld(void *opaque, uint8_t *buffer, int size) {
    HeldInput &input = *static_cast<HeldInput *>(opaque);
    if (size <= 0)
        return AVERROR(EINVAL);
    const size_t got =
        input.file->readAt(buffer, static_cast<size_t>(size), static_cast<uint64_t>(input.position));
    // A read error ends the file as its end does: the demuxer stops at what it has.
    if (got == 0)
        return AVERROR_EOF;
    input.position += static_cast<int64_t>(got);
    return static_cast<int>(got);
}

int64_t seekHeld(void *opaque, int64_t offset, int whence) {
    HeldInput &input = *static_cast<HeldInput *>(opaque);
    const int64_t size = input.file->getSize();
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        base = input.position;
        break;
    case SEEK_END:
        if (size < 0)
            return AVERROR(ENOSYS);
        base = size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return AVERROR(EINVAL);
    input.position = target;
    return target;
}

// What a file names (a playlist's entries, a list of segments, a reference to another file)
// is never opened: the game named one file, and only that one is read.
int refuseOpen(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **) {
    return AVERROR(EPERM);
}

void freePackets(std::deque<AVPacket *> &packets) {
    for (AVPacket *packet : packets)
        av_packet_free(&packet);
    packets.clear();
}

// A decoder for the stream, or null when it cannot be opened. One thread: everything the
// player does runs on the main thread. maxPixels (0: none) is the libraries' own bound of a
// picture's pixels; getBuffer, when given, makes the decoder's pictures (with opaque).
AVCodecContext *openDecoder(AVStream *stream, const AVCodec *codec, int64_t maxPixels = 0,
                            int (*getBuffer)(AVCodecContext *, AVFrame *, int) = nullptr,
                            void *opaque = nullptr) {
    if (!codec)
        return nullptr;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    if (!context)
        return nullptr;
    context->thread_count = 1;
    if (maxPixels > 0)
        context->max_pixels = maxPixels;
    if (getBuffer) {
        context->get_buffer2 = getBuffer;
        context->opaque = opaque;
    }
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0)
        avcodec_free_context(&context);
    return context;
}

} // namespace

struct CMediaPlayer::State {
    HeldInput input;
    AVIOContext *io = nullptr;
    AVFormatContext *format = nullptr;
    bool demuxEnded = false;

    // The limits of the pictures, and the size, pixel format and bytes last allowed.
    PictureLimits limits;
    bool admitted = false;
    int admittedWidth = 0;
    int admittedHeight = 0;
    int admittedFormat = AV_PIX_FMT_NONE;
    // A picture was refused: the video ends, its sound too.
    bool pictureRefused = false;

    // The video stream.
    int videoIndex = -1;
    AVCodecContext *videoDecoder = nullptr;
    std::deque<AVPacket *> videoPackets;
    bool videoFlushed = false;
    bool videoEnded = true;
    double originMs = 0.0;
    double frameMs = 40.0;
    AVFrame *pending = nullptr; // decoded, not yet due
    bool pendingValid = false;
    double pendingMs = 0.0;
    double lastPictureMs = -1.0;
    double videoEndMs = 0.0;
    AVFrame *shown = nullptr;
    SwsContext *scaler = nullptr;
    std::vector<uint8_t> picture;
    int pictureWidth = 0;
    int pictureHeight = 0;
    uint32_t pictureSerial = 0;

    // The audio stream.
    int audioIndex = -1;
    AVCodecContext *audioDecoder = nullptr;
    std::deque<AVPacket *> audioPackets;
    bool audioFlushed = false;
    bool audioEnded = true;
    AVFrame *audioFrame = nullptr;
    SwrContext *resampler = nullptr;
    uint32_t audioRate = 0;
    std::vector<uint8_t> pcm; // converted, not yet in the ring
    size_t pcmOffset = 0;
    uint64_t audioBytes = 0; // of sound (not silence) put into the ring
    std::shared_ptr<IAudioBuffer> ring;
    uint64_t ringWritten = 0; // bytes put into the ring, silence included
    uint64_t ringPlayed = 0;  // bytes of the ring heard
    uint32_t ringPosition = 0;

    bool running = false;
    uint32_t startMs = 0;
    bool completed = false;
    std::deque<int32_t> events;

    ~State() {
        ring.reset();
        freePackets(audioPackets);
        av_frame_free(&audioFrame);
        swr_free(&resampler);
        avcodec_free_context(&audioDecoder);
        freePackets(videoPackets);
        av_frame_free(&pending);
        av_frame_free(&shown);
        sws_freeContext(scaler);
        avcodec_free_context(&videoDecoder);
        avformat_close_input(&format);
        // Ours, not the demuxer's: its buffer may have been replaced meanwhile.
        if (io)
            av_freep(&io->buffer);
        avio_context_free(&io);
    }

    // What the player holds for pictures of a size and pixel format (AV_PIX_FMT_NONE: not told
    // yet, taken as the common 4:2:0): the picture due next, the one shown, and its BGRA copy.
    static uint64_t heldBytes(int width, int height, int pixelFormat) {
        const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
        const int decoded = av_image_get_buffer_size(
            pixelFormat == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : static_cast<AVPixelFormat>(pixelFormat),
            width, height, 1);
        // Past what the library can count: at the most bytes a pixel of any format takes.
        const uint64_t frame = decoded > 0 ? static_cast<uint64_t>(decoded) : pixels * 8;
        return 2 * frame + 4 * pixels;
    }

    // Whether pictures of this size and pixel format may be made: asked of the owner's gate
    // when they differ from those last allowed. A refusal stands for the rest of the video.
    bool admitPicture(int width, int height, int pixelFormat) {
        if (pictureRefused)
            return false;
        if (admitted && width == admittedWidth && height == admittedHeight && pixelFormat == admittedFormat)
            return true;
        if (limits.admit && (width < 1 || height < 1 ||
                             !limits.admit(width, height, heldBytes(width, height, pixelFormat)))) {
            pictureRefused = true;
            return false;
        }
        admitted = true;
        admittedWidth = width;
        admittedHeight = height;
        admittedFormat = pixelFormat;
        return true;
    }

    // The video decoder's pictures: each size is asked before its pixels are made.
    static int getGatedBuffer(AVCodecContext *context, AVFrame *frame, int flags) {
        State &s = *static_cast<State *>(context->opaque);
        if (!s.admitPicture(frame->width, frame->height, frame->format))
            return AVERROR(EPERM);
        return avcodec_default_get_buffer2(context, frame, flags);
    }

    // Opens the demuxer over the held file; false when it cannot read it as media.
    bool openInput(const std::string &osPath) {
        uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kInputBufferBytes));
        if (!buffer)
            return false;
        io = avio_alloc_context(buffer, kInputBufferBytes, 0, &input, readHeld, nullptr, seekHeld);
        if (!io) {
            av_free(buffer);
            return false;
        }
        format = avformat_alloc_context();
        if (!format)
            return false;
        format->pb = io;
        format->io_open = refuseOpen;
        format->probesize = kProbeBytes;
        format->max_analyze_duration = kProbeMicroseconds;
        format->max_streams = kMaxStreams;
        // No protocol at all: the held file is read through the callbacks, which need none. A
        // demuxer that opens the names a file holds through a context of its own (a list of
        // files played in turn does) hands this list on to it, and so finds every one refused.
        AVDictionary *options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "", 0);
        if (limits.probeWithoutDecoding)
            av_dict_set(&options, "codec_whitelist", kNoDecoder, 0);
        // The name only helps to tell the format (by its extension); nothing opens it.
        const int opened = avformat_open_input(&format, osPath.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (opened < 0)
            return false;
        // The probe's decoders of the streams declared so far are held to the libraries' bound;
        // what the probe decodes is never shown, and a file whose pictures are bounded has
        // nothing decoded by it.
        std::vector<AVDictionary *> streamOptions(format->nb_streams, nullptr);
        for (AVDictionary *&streamOption : streamOptions)
            av_dict_set_int(&streamOption, "max_pixels", kLibraryPixels, 0);
        const int probed =
            avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
        for (AVDictionary *&streamOption : streamOptions)
            av_dict_free(&streamOption);
        return probed >= 0;
    }

    // Reads one packet into the queue of its stream; false at the end of the file.
    bool readPacket() {
        if (demuxEnded)
            return false;
        AVPacket *packet = av_packet_alloc();
        if (!packet || av_read_frame(format, packet) < 0) {
            av_packet_free(&packet);
            demuxEnded = true;
            return false;
        }
        if (packet->stream_index == videoIndex && videoDecoder) {
            // The video lasts as long as its packets say, even when the decoder keeps the
            // last picture to itself.
            if (packet->pts != AV_NOPTS_VALUE) {
                const double unit = av_q2d(format->streams[videoIndex]->time_base) * 1000.0;
                const double duration =
                    packet->duration > 0 ? static_cast<double>(packet->duration) * unit : frameMs;
                videoEndMs =
                    std::max(videoEndMs, static_cast<double>(packet->pts) * unit - originMs + duration);
            }
            queuePacket(videoPackets, packet);
        } else if (packet->stream_index == audioIndex && audioDecoder) {
            queuePacket(audioPackets, packet);
        } else {
            av_packet_free(&packet);
        }
        return true;
    }

    static void queuePacket(std::deque<AVPacket *> &packets, AVPacket *packet) {
        packets.push_back(packet);
        if (packets.size() > kMaxQueuedPackets) {
            av_packet_free(&packets.front());
            packets.pop_front();
        }
    }

    // The next picture of the video decoder into frame; false when the video has ended.
    bool decodePicture(AVFrame *frame) {
        while (!videoEnded) {
            const int received = avcodec_receive_frame(videoDecoder, frame);
            // A decoder that made its picture without asking for it is held to the gate now.
            if (received == 0 &&
                (!admitted || frame->width > admittedWidth || frame->height > admittedHeight) &&
                !admitPicture(frame->width, frame->height, frame->format))
                av_frame_unref(frame);
            if (pictureRefused) {
                videoEnded = true;
                break;
            }
            if (received == 0)
                return true;
            if (received != AVERROR(EAGAIN)) {
                // The end after the flush, or a decoder that gave up.
                videoEnded = true;
                break;
            }
            if (videoPackets.empty()) {
                if (readPacket())
                    continue;
                if (!videoFlushed) {
                    videoFlushed = true;
                    avcodec_send_packet(videoDecoder, nullptr);
                    continue;
                }
                videoEnded = true;
                break;
            }
            AVPacket *packet = videoPackets.front();
            videoPackets.pop_front();
            // A packet the decoder refuses (damaged data) is passed over.
            avcodec_send_packet(videoDecoder, packet);
            av_packet_free(&packet);
        }
        return false;
    }

    // The time of a decoded picture in milliseconds from the start of the file.
    double pictureTime(const AVFrame *frame) const {
        const int64_t stamp = frame->best_effort_timestamp;
        if (stamp == AV_NOPTS_VALUE)
            return lastPictureMs < 0 ? 0.0 : lastPictureMs + frameMs;
        const double ms =
            static_cast<double>(stamp) * av_q2d(format->streams[videoIndex]->time_base) * 1000.0;
        return std::max(0.0, ms - originMs);
    }

    // The last picture whose time has come becomes the current one.
    void advancePictures(double elapsed) {
        bool changed = false;
        while (true) {
            if (!pendingValid) {
                if (!decodePicture(pending))
                    break;
                pendingValid = true;
                pendingMs = pictureTime(pending);
            }
            if (pendingMs > elapsed)
                break;
            av_frame_unref(shown);
            av_frame_move_ref(shown, pending);
            pendingValid = false;
            lastPictureMs = pendingMs;
            videoEndMs = std::max(videoEndMs, pendingMs + frameMs);
            changed = true;
        }
        if (changed)
            convertShown();
    }

    void convertShown() {
        const int width = shown->width, height = shown->height;
        if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
            static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4 > kMaxPictureBytes)
            return;
        scaler = sws_getCachedContext(scaler, width, height, static_cast<AVPixelFormat>(shown->format), width,
                                      height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler)
            return;
        picture.resize(static_cast<size_t>(width) * height * 4);
        uint8_t *planes[4] = {picture.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width * 4, 0, 0, 0};
        if (sws_scale(scaler, shown->data, shown->linesize, 0, height, planes, strides) != height)
            return;
        pictureWidth = width;
        pictureHeight = height;
        ++pictureSerial;
    }

    bool videoDone(double elapsed) const {
        return !videoDecoder || pictureRefused || (videoEnded && !pendingValid && elapsed >= videoEndMs);
    }

    // Converts the next decoded samples of the audio stream into pcm; false when the sound
    // has ended (the resampler's last samples included).
    bool decodeAudio() {
        while (!audioEnded) {
            const int received = avcodec_receive_frame(audioDecoder, audioFrame);
            if (received == 0) {
                convertAudio(audioFrame);
                av_frame_unref(audioFrame);
                if (pcm.size() > pcmOffset)
                    return true;
                continue;
            }
            if (received != AVERROR(EAGAIN)) {
                audioEnded = true;
                break;
            }
            if (audioPackets.empty()) {
                if (readPacket())
                    continue;
                if (!audioFlushed) {
                    audioFlushed = true;
                    avcodec_send_packet(audioDecoder, nullptr);
                    continue;
                }
                audioEnded = true;
                break;
            }
            AVPacket *packet = audioPackets.front();
            audioPackets.pop_front();
            avcodec_send_packet(audioDecoder, packet);
            av_packet_free(&packet);
        }
        // What the resampler still holds.
        convertAudio(nullptr);
        return pcm.size() > pcmOffset;
    }

    // Appends frame's samples (null: what the resampler holds back) to pcm as 16-bit stereo.
    void convertAudio(const AVFrame *frame) {
        if (!resampler)
            return;
        const int inCount = frame ? frame->nb_samples : 0;
        const int outCount = swr_get_out_samples(resampler, inCount);
        if (outCount <= 0)
            return;
        if (pcmOffset > 0) {
            pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(pcmOffset));
            pcmOffset = 0;
        }
        const size_t before = pcm.size();
        pcm.resize(before + static_cast<size_t>(outCount) * kAudioFrameBytes);
        uint8_t *out[1] = {pcm.data() + before};
        const int converted =
            swr_convert(resampler, out, outCount,
                        frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, inCount);
        pcm.resize(before + static_cast<size_t>(std::max(converted, 0)) * kAudioFrameBytes);
    }

    // Moves the count of bytes heard on, from the ring's play position.
    void measureRing() {
        uint32_t position = 0;
        if (ring->getPlayPosition(position))
            return;
        const uint32_t size = ring->getSize();
        ringPlayed += (position + size - ringPosition) % size;
        ringPosition = position;
        // Behind what is heard (the frame loop stalled): what was not written is lost.
        ringWritten = std::max(ringWritten, ringPlayed);
    }

    // Fills the ring up to what is heard, with sound while there is some, then with silence.
    void fillRing() {
        measureRing();
        const uint32_t size = ring->getSize();
        uint32_t room = static_cast<uint32_t>(size - (ringWritten - ringPlayed));
        while (room > 0) {
            if (pcm.size() <= pcmOffset && !decodeAudio())
                break;
            const uint32_t count = static_cast<uint32_t>(std::min<size_t>(room, pcm.size() - pcmOffset));
            writeRing(pcm.data() + pcmOffset, count);
            pcmOffset += count;
            audioBytes += count;
            room -= count;
        }
        if (room > 0)
            writeRing(nullptr, room);
    }

    // Writes count bytes (null: silence) at the ring's write position.
    void writeRing(const uint8_t *bytes, uint32_t count) {
        const uint32_t size = ring->getSize();
        const uint32_t offset = static_cast<uint32_t>(ringWritten % size);
        uint8_t *target = ring->lock(offset, count);
        if (!target)
            return;
        if (bytes)
            std::memcpy(target, bytes, count);
        else
            std::memset(target, 0, count);
        ring->unlock();
        ringWritten += count;
    }

    // Everything decoded has been heard (on the clock, as the pictures are timed).
    bool audioDone(double elapsed) const {
        if (!ring || pictureRefused)
            return true;
        const double heardMs = static_cast<double>(audioBytes / kAudioFrameBytes) * 1000.0 / audioRate;
        return audioEnded && pcm.size() <= pcmOffset && elapsed >= heardMs;
    }

    // Opens the audio stream's decoder, its conversion and the ring; false when the file's
    // sound cannot be played (the video then plays silent).
    bool openAudio(int index, const AVCodec *codec, int32_t volume) {
        std::shared_ptr<IAudioDevice> device = getAudioDevice();
        if (!device || !(audioDecoder = openDecoder(format->streams[index], codec)))
            return false;
        audioRate = device->getOutputRate();
        AudioFormat ringFormat;
        ringFormat.channels = 2;
        ringFormat.samplesPerSec = audioRate;
        ringFormat.bitsPerSample = 16;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (audioDecoder->ch_layout.nb_channels < 1 || audioDecoder->sample_rate < 1 ||
            !(audioFrame = av_frame_alloc()) ||
            swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, static_cast<int>(audioRate),
                                &audioDecoder->ch_layout, audioDecoder->sample_fmt, audioDecoder->sample_rate,
                                0, nullptr) < 0 ||
            swr_init(resampler) < 0)
            return false;
        ring = device->createBuffer(ringFormat, audioRate * kAudioRingMs / 1000 * kAudioFrameBytes);
        if (!ring)
            return false;
        ring->setVolume(volume);
        audioIndex = index;
        audioEnded = false;
        return true;
    }

    void closeAudio() {
        ring.reset();
        av_frame_free(&audioFrame);
        swr_free(&resampler);
        avcodec_free_context(&audioDecoder);
        audioIndex = -1;
        audioEnded = true;
    }
};

CMediaPlayer::CMediaPlayer() = default;

CMediaPlayer::~CMediaPlayer() = default;

bool CMediaPlayer::open(const std::string &osPath, const std::function<bool(const std::string &)> &mayRead,
                        const std::function<PictureLimits(const std::string &)> &limitsFor) {
    close();
    // The libraries' notes about the files they read are no concern of the game's.
    av_log_set_level(AV_LOG_QUIET);
    auto s = std::make_unique<State>();
    // Only a regular file, opened once and without waiting: a folder, a pipe or a device would
    // be read as a stream that never ends or never comes, and a pipe put at the name after a
    // check would hold the game at an open by name. The demuxer reads this descriptor only.
    s->input.file = CReadOnlyFile::open(osPath);
    if (!s->input.file)
        return true;
    // Judged by where this open led; the demuxer reads the same descriptor.
    if (mayRead || limitsFor) {
        const std::string realPath = realPathOfDescriptor(s->input.file->getDescriptor());
        if (mayRead && !mayRead(realPath))
            return true;
        if (limitsFor)
            s->limits = limitsFor(realPath);
    }
    {
        std::function<void(const std::string &)> hook;
        {
            std::lock_guard<std::mutex> lock(heldHookMutex);
            hook = heldHook;
        }
        if (hook)
            hook(osPath);
    }
    if (!s->openInput(osPath))
        return true;

    const AVCodec *codec = nullptr;
    const int video = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    // The size the stream declares is asked before its decoder opens (some decoders make
    // their buffers for it as they open).
    if (video >= 0) {
        const AVCodecParameters &declared = *s->format->streams[video]->codecpar;
        if (declared.width > 0 && declared.height > 0 &&
            !s->admitPicture(declared.width, declared.height, declared.format))
            return true;
    }
    if (video >= 0 && (s->videoDecoder = openDecoder(s->format->streams[video], codec, kLibraryPixels,
                                                     &State::getGatedBuffer, s.get()))) {
        s->videoIndex = video;
        s->videoEnded = false;
        AVRational rate = av_guess_frame_rate(s->format, s->format->streams[video], nullptr);
        if (rate.num > 0 && rate.den > 0)
            s->frameMs = std::clamp(1000.0 * rate.den / rate.num, 1.0, 1000.0);
        s->pending = av_frame_alloc();
        s->shown = av_frame_alloc();
        if (!s->pending || !s->shown)
            return true;
    }
    const AVCodec *audioCodec = nullptr;
    const int audio = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, video, &audioCodec, 0);
    if (audio >= 0 && !s->openAudio(audio, audioCodec, volume))
        s->closeAudio();
    if (!s->videoDecoder && !s->ring)
        return true;
    if (s->format->start_time != AV_NOPTS_VALUE)
        s->originMs = static_cast<double>(s->format->start_time) / 1000.0;
    state = std::move(s);
    return false;
}

void CMediaPlayer::close() {
    state.reset();
}

void CMediaPlayer::setHeldHook(std::function<void(const std::string &osPath)> hook) {
    std::lock_guard<std::mutex> lock(heldHookMutex);
    heldHook = std::move(hook);
}

bool CMediaPlayer::isOpen() const {
    return state != nullptr;
}

void CMediaPlayer::setNotifyWindow(WindowHandle window, uint32_t message) {
    notifyWindow = window;
    notifyMessage = message;
}

void CMediaPlayer::setVolume(int32_t hundredthsOfDb) {
    volume = hundredthsOfDb;
    if (state && state->ring)
        state->ring->setVolume(volume);
}

void CMediaPlayer::run() {
    if (!state || state->running)
        return;
    state->running = true;
    state->startMs = getTimeMs();
    if (state->ring) {
        state->fillRing();
        // A device that cannot play leaves the video silent.
        if (state->ring->play(true))
            state->closeAudio();
    }
    update();
}

void CMediaPlayer::update() {
    if (!state || !state->running)
        return;
    State &s = *state;
    const double elapsed = static_cast<double>(static_cast<uint32_t>(getTimeMs() - s.startMs));
    if (s.videoDecoder && !s.pictureRefused)
        s.advancePictures(elapsed);
    if (s.ring && !s.completed && !s.pictureRefused)
        s.fillRing();
    if (!s.completed && s.videoDone(elapsed) && s.audioDone(elapsed)) {
        s.completed = true;
        if (s.ring)
            s.ring->stop();
        s.events.push_back(EVENT_COMPLETE);
        if (notifyWindow != NullWindow)
            postMessage(notifyWindow, notifyMessage, 0, 0);
    }
}

bool CMediaPlayer::getEvent(int32_t &event) {
    if (!state || state->events.empty())
        return false;
    event = state->events.front();
    state->events.pop_front();
    return true;
}

int CMediaPlayer::getVideoWidth() const {
    if (!state || !state->videoDecoder)
        return 0;
    return state->pictureWidth ? state->pictureWidth : state->videoDecoder->width;
}

int CMediaPlayer::getVideoHeight() const {
    if (!state || !state->videoDecoder)
        return 0;
    return state->pictureHeight ? state->pictureHeight : state->videoDecoder->height;
}

const uint8_t *CMediaPlayer::getPicture(int &width, int &height, int &pitch) const {
    if (!state || state->pictureSerial == 0)
        return nullptr;
    width = state->pictureWidth;
    height = state->pictureHeight;
    pitch = width * 4;
    return state->picture.data();
}

uint32_t CMediaPlayer::getPictureSerial() const {
    return state ? state->pictureSerial : 0;
}

} // namespace platform
} // namespace veltane
