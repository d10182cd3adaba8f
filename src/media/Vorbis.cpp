// Decoding Ogg Vorbis through vorbisfile's callbacks.
#include "media/Vorbis.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/AudioDevice.h"
#include "resource/File.h"
#include "resource/Memory.h"

namespace veltane {

// The decoder struct is zeroed so that it holds defined content before the first openDecoder. The
// four callbacks are the only way vorbisfile reaches the data, and each one picks the memory copy
// or the file at the time it is called.
CVorbis::CVorbis() {
    callbacks.read_func = &CVorbis::vorbisRead;
    callbacks.seek_func = &CVorbis::vorbisSeek;
    callbacks.close_func = &CVorbis::vorbisClose;
    callbacks.tell_func = &CVorbis::vorbisTell;
    std::memset(&decoder, 0, sizeof decoder);
}

CVorbis::~CVorbis() {
    clearDecoder();
}

size_t CVorbis::vorbisRead(void *destination, size_t size, size_t count, void *source) {
    // The datasource pointer that openDecoder hands to vorbisfile is this object.
    CVorbis &self = *static_cast<CVorbis *>(source);
    if (size == 0)
        return 0;
    // The request is capped at what a uint32_t holds. The result is returned in whole items: with
    // size 1, count 4096, memorySize 1000 and position 800, it copies 200 bytes and returns 200.
    const size_t wanted = std::min<size_t>(size * count, std::numeric_limits<uint32_t>::max());
    if (self.memory) {
        if (self.memoryPosition >= self.memorySize)
            return 0;
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(wanted, self.memorySize - self.memoryPosition));
        std::memcpy(destination, self.memory->getData() + self.memoryPosition, n);
        self.memoryPosition += n;
        return n / size;
    }
    if (!self.file)
        return 0;
    return self.file->read(destination, static_cast<uint32_t>(wanted)) / size;
}

int CVorbis::vorbisSeek(void *source, ogg_int64_t offset, int whence) {
    CVorbis &self = *static_cast<CVorbis *>(source);
    if (self.memory) {
        // For SEEK_END the base is the size of the copy, so offset -10 on a 1000-byte copy moves
        // to 990. A target past the end is accepted, and later reads there return 0.
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? self.memoryPosition : self.memorySize;
        int64_t target = base + offset;
        // A position before the start would wrap into a huge one.
        if (target < 0 || target > std::numeric_limits<uint32_t>::max())
            return -1;
        self.memoryPosition = static_cast<uint32_t>(target);
        return 0;
    }
    if (!self.file)
        return -1;
    // With no memory copy and no file, there is nothing to seek, so it fails with -1.
    return self.file->seek(offset, whence);
}

int CVorbis::vorbisClose(void *) {
    // The file belongs to the sound, which closes it.
    return 0;
}

long CVorbis::vorbisTell(void *source) {
    CVorbis &self = *static_cast<CVorbis *>(source);
    // The position is reported from whichever source read uses, so vorbisfile's seeks and tells
    // stay consistent with its reads. With no source it is -1.
    if (self.memory)
        return static_cast<long>(self.memoryPosition);
    return self.file ? static_cast<long>(self.file->tell()) : -1;
}

bool CVorbis::openDecoder() {
    // The decoder is opened on whichever source is set when this runs, so preload can move the
    // stream into memory and then reopen it over the copy.
    decoderOpen = ov_open_callbacks(this, &decoder, nullptr, 0, callbacks) >= 0;
    return !decoderOpen;
}

void CVorbis::clearDecoder() {
    // The flag keeps ov_clear off a decoder that was never opened or was already cleared, so this
    // may run any number of times.
    if (decoderOpen)
        ov_clear(&decoder);
    decoderOpen = false;
}

bool CVorbis::open(std::shared_ptr<CFile> source) {
    // Any earlier source and decoder are dropped first. A failed open therefore leaves no source
    // at all.
    clearDecoder();
    memory.reset();
    memoryPosition = memorySize = 0;
    file = std::move(source);
    if (!file || openDecoder()) {
        file.reset();
        return true;
    }
    const vorbis_info *info = ov_info(&decoder, -1);
    // The mixer plays one or two channels; a surround stream is refused rather than mixed
    // wrongly.
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0 ||
        info->rate > std::numeric_limits<int32_t>::max()) {
        clearDecoder();
        file.reset();
        return true;
    }
    samplesPerSec = static_cast<int32_t>(info->rate);
    channels = static_cast<uint16_t>(info->channels);
    // frames is counted per channel, and each sample is 2 bytes: 44100 stereo frames give 2 *
    // 44100 * 2 = 176400 bytes.
    const ogg_int64_t frames = ov_pcm_total(&decoder, -1);
    dataSize = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames) * 2u));
    // A fresh CVorbis is made for the loop part. The result may be null, and read moves into it
    // when this stream ends.
    loopPart = openLoopPart(*file, [] { return std::make_shared<CVorbis>(); });
    return false;
}

int32_t CVorbis::read(void *buffer, int32_t count) {
    if (inLoopPart)
        return loopPart->read(buffer, count);
    if (!file && !memory)
        return -1;
    if (count <= 0)
        return 0;
    char *out = static_cast<char *>(buffer);
    int32_t got = 0;
    while (got < count) {
        int section = 0;
        // The arguments ask vorbisfile for little-endian, signed 16-bit samples. A decoder that
        // failed to reopen counts as the end of the stream.
        const long n = decoderOpen ? ov_read(&decoder, out + got, count - got, 0, 2, 1, &section) : 0;
        if (n == OV_HOLE)
            continue; // a gap in the data: decoding goes on after it
        if (n < 0)
            return got; // damaged data, or less room than one frame: what was decoded so far
        if (n == 0) {
            if (!loopPart)
                return got;
            // The rest of the buffer is filled from the loop part in the same call, so the seam
            // leaves no gap.
            inLoopPart = true;
            const int32_t more = loopPart->read(out + got, count - got);
            return got + std::max(more, 0);
        }
        got += static_cast<int32_t>(n);
    }
    return count;
}

void CVorbis::rewind() {
    // After the loop part has been entered, rewinding restarts the loop part and not this stream.
    if (inLoopPart) {
        loopPart->rewind();
        return;
    }
    if (file)
        file->seek(0, SEEK_SET);
    else if (memory)
        memoryPosition = 0;
    else
        return;
    // The decoder holds its own read state, so it is reopened from the start of the source.
    clearDecoder();
    openDecoder();
}

void CVorbis::preload() {
    if (!file)
        return;
    const int64_t size = file->getSize();
    // Only a file no larger than the audio buffer cap is copied. A larger one keeps streaming from
    // the file.
    if (size >= 0 && size <= static_cast<int64_t>(platform::AUDIO_BUFFER_MAX_BYTES)) {
        std::shared_ptr<CMemory> copy = makeMemory(static_cast<int32_t>(size));
        uint32_t got = 0;
        if (file->seek(0, SEEK_SET) == 0)
            got = size > 0 ? file->read(copy->getData(), static_cast<uint32_t>(size)) : 0;
        file->close();
        file.reset();
        memory = std::move(copy);
        // The size of the copy is what was actually read: a failed seek leaves it 0, and a short
        // read shortens it.
        memorySize = got;
        memoryPosition = 0;
        // rewind reopens the decoder over the copy, because the file it was decoding has just been
        // closed.
        rewind();
    }
    if (loopPart)
        loopPart->preload();
}

} // namespace veltane
