// Writes small video files (MP4, WebM, ...) with the FFmpeg libraries' encoders, for the tests
// of full-window video: solid pictures whose colour the test chooses per frame, and a tone.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace veltane::test {

struct VideoFileSpec {
    std::string container = "mp4";    // the muxer's short name
    std::string videoCodec = "mpeg4"; // empty: no video stream
    std::string audioCodec = "aac";   // empty: no audio stream
    int width = 64;
    int height = 32;
    int fps = 25;
    int frames = 10;
    // The colour (B, G, R) of picture i.
    std::function<std::array<uint8_t, 3>(int)> colour = [](int i) {
        return std::array<uint8_t, 3>{static_cast<uint8_t>(40 + 20 * i), 160,
                                      static_cast<uint8_t>(220 - 15 * i)};
    };
    double toneHz = 440.0;
    double toneAmplitude = 0.5;
    double audioSeconds = 0.4; // length of the tone
};

namespace detail {

struct Writer {
    AVFormatContext *format = nullptr;
    AVCodecContext *video = nullptr;
    AVCodecContext *audio = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    AVPacket *packet = av_packet_alloc();

    ~Writer() {
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (format && !(format->oformat->flags & AVFMT_NOFILE))
            avio_closep(&format->pb);
        avformat_free_context(format);
        av_packet_free(&packet);
    }

    // Sends a frame (null: the end) and writes every packet that comes out; false on error.
    bool encode(AVCodecContext *context, AVStream *stream, AVFrame *frame) {
        if (avcodec_send_frame(context, frame) < 0)
            return false;
        for (;;) {
            const int got = avcodec_receive_packet(context, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0)
                return false;
        }
    }

    AVCodecContext *openEncoder(const std::string &name,
                                const std::function<void(AVCodecContext *)> &configure, AVStream *&stream) {
        const AVCodec *codec = avcodec_find_encoder_by_name(name.c_str());
        if (!codec)
            return nullptr;
        AVCodecContext *context = avcodec_alloc_context3(codec);
        configure(context);
        context->thread_count = 1;
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        stream = avformat_new_stream(format, nullptr);
        if (!stream || avcodec_open2(context, codec, nullptr) < 0 ||
            avcodec_parameters_from_context(stream->codecpar, context) < 0) {
            avcodec_free_context(&context);
            return nullptr;
        }
        stream->time_base = context->time_base;
        return context;
    }
};

} // namespace detail

// False on success.
inline bool writeVideoFile(const std::string &path, const VideoFileSpec &spec) {
    av_log_set_level(AV_LOG_ERROR);
    detail::Writer w;
    if (avformat_alloc_output_context2(&w.format, nullptr, spec.container.c_str(), path.c_str()) < 0)
        return true;
    if (!spec.videoCodec.empty()) {
        w.video = w.openEncoder(
            spec.videoCodec,
            [&](AVCodecContext *c) {
                c->width = spec.width;
                c->height = spec.height;
                c->time_base = AVRational{1, spec.fps};
                c->framerate = AVRational{spec.fps, 1};
                c->pix_fmt = AV_PIX_FMT_YUV420P;
                c->gop_size = 5;
                c->max_b_frames = 0;
                c->bit_rate = 4000000;
                c->flags |= AV_CODEC_FLAG_QSCALE;
                c->global_quality = FF_QP2LAMBDA * 2;
                av_opt_set(c->priv_data, "deadline", "realtime", 0);
                av_opt_set(c->priv_data, "crf", "4", 0);
            },
            w.videoStream);
        if (!w.video)
            return true;
    }
    if (!spec.audioCodec.empty()) {
        w.audio = w.openEncoder(
            spec.audioCodec,
            [&](AVCodecContext *c) {
                const AVCodec *codec = avcodec_find_encoder_by_name(spec.audioCodec.c_str());
                c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
                c->sample_rate = 44100;
                c->bit_rate = 128000;
                AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
                av_channel_layout_copy(&c->ch_layout, &stereo);
                c->time_base = AVRational{1, 44100};
            },
            w.audioStream);
        if (!w.audio)
            return true;
    }
    if (!(w.format->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
        return true;
    if (avformat_write_header(w.format, nullptr) < 0)
        return true;

    if (w.video) {
        AVFrame *frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = spec.width;
        frame->height = spec.height;
        av_frame_get_buffer(frame, 0);
        SwsContext *scaler = sws_getContext(spec.width, spec.height, AV_PIX_FMT_BGRA, spec.width, spec.height,
                                            AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        std::vector<uint8_t> bgra(static_cast<size_t>(spec.width) * spec.height * 4);
        bool ok = true;
        for (int i = 0; i < spec.frames && ok; ++i) {
            const std::array<uint8_t, 3> c = spec.colour(i);
            for (size_t p = 0; p < bgra.size(); p += 4) {
                bgra[p] = c[0];
                bgra[p + 1] = c[1];
                bgra[p + 2] = c[2];
                bgra[p + 3] = 255;
            }
            av_frame_make_writable(frame);
            const uint8_t *planes[1] = {bgra.data()};
            const int strides[1] = {spec.width * 4};
            sws_scale(scaler, planes, strides, 0, spec.height, frame->data, frame->linesize);
            frame->pts = i;
            ok = w.encode(w.video, w.videoStream, frame);
        }
        sws_freeContext(scaler);
        av_frame_free(&frame);
        if (!ok || !w.encode(w.video, w.videoStream, nullptr))
            return true;
    }
    if (w.audio) {
        AVFrame *frame = av_frame_alloc();
        const int size = w.audio->frame_size > 0 ? w.audio->frame_size : 1024;
        const int total = static_cast<int>(spec.audioSeconds * 44100);
        bool ok = true;
        for (int at = 0; at < total && ok; at += size) {
            frame->format = w.audio->sample_fmt;
            frame->nb_samples = std::min(size, total - at);
            frame->sample_rate = 44100;
            av_channel_layout_copy(&frame->ch_layout, &w.audio->ch_layout);
            av_frame_get_buffer(frame, 0);
            for (int n = 0; n < frame->nb_samples; ++n) {
                const float v = static_cast<float>(spec.toneAmplitude *
                                                   std::sin(2.0 * M_PI * spec.toneHz * (at + n) / 44100.0));
                for (int ch = 0; ch < 2; ++ch)
                    reinterpret_cast<float *>(frame->data[ch])[n] = v;
            }
            frame->pts = at;
            ok = w.encode(w.audio, w.audioStream, frame);
            av_frame_unref(frame);
        }
        av_frame_free(&frame);
        if (!ok || !w.encode(w.audio, w.audioStream, nullptr))
            return true;
    }
    return av_write_trailer(w.format) < 0;
}

} // namespace veltane::test
