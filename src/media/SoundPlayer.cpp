// Playing a sound source through a static or streaming buffer of the audio device.
#include "media/SoundPlayer.h"

#include <cmath>
#include <cstring>

#include "media/Sound.h"
#include "media/SoundPlayerFactory.h"
#include "platform/Clock.h"

namespace veltane {

std::shared_ptr<ISoundPlayer> CSoundPlayerFactory::create() {
    // Every player the factory makes shares the factory's device.
    return std::make_shared<CSoundPlayer>(device);
}

CSoundPlayer::CSoundPlayer(std::shared_ptr<platform::IAudioDevice> device) : device(std::move(device)) {}

CSoundPlayer::~CSoundPlayer() {
    // close releases the device buffer and the sound source.
    close();
}

// The result is in hundredths of a decibel: 100 × 20 × log10(volume / 1000). For example, 500
// gives −602.06, which rounds to −602. Values of 1000 and above give 0, and values of 0 and below
// give the device's silent level.
int32_t CSoundPlayer::volumeToDecibels(int32_t volume) {
    if (volume >= 1000)
        return 0;
    if (volume <= 0)
        return platform::AUDIO_VOLUME_SILENT;
    return static_cast<int32_t>(std::floor(std::log10(volume / 1000.0) * 20.0 * 100.0 + 0.5));
}

// The result is in hundredths of a decibel on the same scale. Pan 500 gives −100 × 20 ×
// log10(0.5), which rounds to +602, and pan −500 gives −602. The extremes clamp to the device's
// full left and right.
int32_t CSoundPlayer::panToDecibels(int32_t pan) {
    if (pan >= 1000)
        return platform::AUDIO_PAN_RIGHT;
    if (pan <= -1000)
        return platform::AUDIO_PAN_LEFT;
    if (pan == 0)
        return 0;
    if (pan > 0)
        return static_cast<int32_t>(std::floor(0.0 - std::log10((1000 - pan) / 1000.0) * 20.0 * 100.0 + 0.5));
    return static_cast<int32_t>(std::floor(std::log10((pan + 1000) / 1000.0) * 20.0 * 100.0 + 0.5));
}

// This resets the playing state to that of a new player. Volume, pan and the end callback are left
// as they were set.
void CSoundPlayer::close() {
    buffer.reset();
    sound.reset();
    format = platform::AudioFormat();
    halfSize = 0;
    playState = PLAY_STOPPED;
    startTime = 0;
    staticBuffer = false;
    fillSecondHalf = false;
    lastPlayCursor = 0;
    endCountdown = 0;
    bufferNotes = 0;
    bufferBytes = 0;
}

bool CSoundPlayer::open(std::shared_ptr<ISound> source, int32_t bufferMs) {
    // Reopening first drops any earlier buffer and source.
    close();
    if (!device || !source)
        return true;
    format.channels = source->getChannels();
    format.samplesPerSec = source->getSamplesPerSec();
    format.bitsPerSample = source->getBitsPerSample();
    // blockAlign is the number of bytes in one frame. Zero means no frame can be formed, so open
    // fails.
    const uint64_t blockAlign = format.getBlockAlign();
    if (blockAlign == 0)
        return true;
    // In 64 bits: a long buffer of a fast format would wrap in 32.
    const uint64_t bytesPerSecond = blockAlign * format.samplesPerSec;
    // A positive bufferMs gives that many milliseconds per half. Zero or any other negative value
    // gives two seconds per half.
    uint64_t half =
        bufferMs > 0 ? bytesPerSecond * static_cast<uint64_t>(bufferMs) / 1000u : bytesPerSecond * 2u;
    // Halves of whole frames: a refill then never splits a frame, which decoders cannot fill.
    half -= half % blockAlign;
    // A half holds at least one frame.
    if (half == 0)
        half = blockAlign;

    uint64_t size = 0;
    // bufferMs −1 asks for a static buffer that holds the whole sound: the intro plus the loop
    // part.
    staticBuffer = bufferMs == -1;
    if (staticBuffer) {
        // The two sizes are added in 64 bits. A negative total counts as empty.
        const int64_t total = static_cast<int64_t>(source->getDataSize()) + source->getLoopDataSize();
        size = total > 0 ? static_cast<uint64_t>(total) : 0;
        size -= size % blockAlign;
        // Too long to hold whole: it plays all the same, through a ring of the default halves.
        if (size > platform::AUDIO_BUFFER_MAX_BYTES) {
            staticBuffer = false;
            bufferNotes |= BUFFER_STREAMED;
        }
    }
    if (!staticBuffer)
        size = half * 2;
    // The size is zero for an empty static sound. A streaming ring with a very long bufferMs can
    // still exceed the device maximum.
    if (size == 0 || size > platform::AUDIO_BUFFER_MAX_BYTES) {
        close();
        return true;
    }
    buffer = device->createBuffer(format, static_cast<uint32_t>(size));
    if (!buffer) {
        close();
        return true;
    }
    // halfSize stays 0 for a static buffer, because only the streaming ring uses it.
    halfSize = staticBuffer ? 0 : static_cast<uint32_t>(half);
    bufferBytes = size;
    sound = std::move(source);
    // A static buffer is decoded completely at open, so play has nothing left to read.
    if (staticBuffer && fillStaticBuffer(static_cast<uint32_t>(size))) {
        close();
        return true;
    }
    return false;
}

bool CSoundPlayer::fillStaticBuffer(uint32_t size) {
    uint8_t *bytes = buffer->lock(0, size);
    if (!bytes)
        return true;
    // The source is rewound so the buffer fills from the start. Reads continue until it is full or
    // the source returns nothing.
    sound->rewind();
    uint32_t got = 0;
    while (got < size) {
        const int32_t n = sound->read(bytes + got, static_cast<int32_t>(size - got));
        if (n <= 0)
            break;
        got += static_cast<uint32_t>(n);
    }
    // Data cut short of what its header claims plays as far as it goes and then falls silent,
    // as it does through a ring; a sound with no data at all plays nothing.
    if (got > 0 && got < size) {
        std::memset(bytes + got, silenceByte(), size - got);
        bufferNotes |= BUFFER_PADDED;
    }
    // The fill fails when unlock fails or when no byte at all was read.
    return buffer->unlock() || got == 0;
}

bool CSoundPlayer::play(bool loop) {
    if (!buffer)
        return true;
    // A player already playing reports success and ignores this call's loop flag.
    if (playState != PLAY_STOPPED)
        return false;
    if (!staticBuffer) {
        // A streaming ring fills only its first half here. fillSecondHalf makes the first update
        // fill the second half.
        uint8_t *bytes = buffer->lock(0, halfSize);
        if (!bytes) {
            close();
            return true;
        }
        sound->rewind();
        int32_t n = sound->read(bytes, static_cast<int32_t>(halfSize));
        if (n <= 0) {
            close();
            return true;
        }
        uint32_t got = static_cast<uint32_t>(n);
        while (got < halfSize) {
            // A sound played once pads the rest of the half with silence. The countdown lets the
            // update end it after that half has been heard.
            if (!loop) {
                std::memset(bytes + got, silenceByte(), halfSize - got);
                endCountdown = 2;
                break;
            }
            // A looping sound rewinds, which after the intro restarts only the loop part, and
            // keeps reading until the half is full.
            sound->rewind();
            n = sound->read(bytes + got, static_cast<int32_t>(halfSize - got));
            if (n <= 0) {
                close();
                return true;
            }
            got += static_cast<uint32_t>(n);
        }
        if (buffer->unlock()) {
            close();
            return true;
        }
    }
    // A streaming ring always loops; the update ends a sound played once.
    if (buffer->play(!staticBuffer || loop)) {
        close();
        return true;
    }
    playState = loop ? PLAY_LOOPING : PLAY_ONCE;
    startTime = platform::getTimeMs();
    // The next update that finds the cursor in the first half refills the second half.
    fillSecondHalf = true;
    return false;
}

void CSoundPlayer::update() {
    if (playState == PLAY_STOPPED || !buffer)
        return;
    if (staticBuffer) {
        // A static buffer played once simply runs out. The first update after it stops ends the
        // sound.
        if (buffer->isPlaying())
            return;
        if (playState == PLAY_LOOPING) {
            // A static looping buffer that has stopped is started again. If that fails, the player
            // is closed.
            if (buffer->play(true))
                close();
            return;
        }
        finish();
        return;
    }

    uint32_t cursor = 0;
    // getPlayPosition returns true on failure, and the player is then closed.
    if (buffer->getPlayPosition(cursor)) {
        close();
        return;
    }
    // Only when the cursor has moved since the last update is the buffer checked, and restarted if
    // it is not playing.
    if (cursor != lastPlayCursor) {
        if (!buffer->isPlaying() && buffer->play(true)) {
            close();
            return;
        }
        lastPlayCursor = cursor;
    }
    uint32_t offset = 0;
    // The half that is not playing gets refilled. With halfSize 44100 and the cursor at 30000,
    // bytes 44100 onward are written; with the cursor at exactly 44100, a refill of the first half
    // still waits.
    if (fillSecondHalf) {
        if (cursor >= halfSize)
            return;
        offset = halfSize;
    } else {
        if (cursor <= halfSize)
            return;
        offset = 0;
    }
    uint8_t *bytes = buffer->lock(offset, halfSize);
    if (!bytes) {
        close();
        return;
    }
    bool ended = false;
    int32_t n = sound->read(bytes, static_cast<int32_t>(halfSize));
    if (n == -1) {
        // The source has nothing to read from: the buffer falls silent, the state stays.
        buffer->stop();
    } else if (n >= 0 && static_cast<uint32_t>(n) < halfSize) {
        uint32_t got = static_cast<uint32_t>(n);
        // The first short read sets the countdown to 2. The next refill makes it 1, and the one
        // after makes it 0. That last refill happens only once the half with the final data has
        // fully played.
        if (playState == PLAY_ONCE) {
            std::memset(bytes + got, silenceByte(), halfSize - got);
            if (endCountdown == 0)
                endCountdown = 2;
            else if (--endCountdown == 0)
                ended = true;
        } else {
            // A looping sound continues in the same half after a rewind, until the half is full or
            // a read gives nothing.
            while (got < halfSize) {
                sound->rewind();
                n = sound->read(bytes + got, static_cast<int32_t>(halfSize - got));
                if (n <= 0)
                    break;
                got += static_cast<uint32_t>(n);
            }
        }
    }
    if (buffer->unlock()) {
        close();
        return;
    }
    // The roles swap, so the next refill targets the half that has just been written's neighbour.
    fillSecondHalf = !fillSecondHalf;
    if (ended)
        finish();
}

void CSoundPlayer::finish() {
    // Stopping comes first, so the callback already sees state 0. The callback is copied so it can
    // clear or replace endCallback while it runs.
    stop();
    if (endCallback) {
        std::function<void()> callback = endCallback;
        callback();
    }
}

void CSoundPlayer::stop() {
    if (!buffer || playState == PLAY_STOPPED)
        return;
    playState = PLAY_STOPPED;
    startTime = 0;
    // The position goes back to 0, so a later play starts a static buffer from its beginning. A
    // device failure closes the player.
    if (buffer->stop() || buffer->setPlayPosition(0))
        close();
}

void CSoundPlayer::setVolume(int32_t value) {
    // The value is stored even without a buffer. A device failure while applying it closes the
    // player.
    volume = value;
    if (buffer && buffer->setVolume(volumeToDecibels(value)))
        close();
}

void CSoundPlayer::setPan(int32_t value) {
    pan = value;
    if (buffer && buffer->setPan(panToDecibels(value)))
        close();
}

} // namespace veltane
