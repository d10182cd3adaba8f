// The audio output the engine's sound players play through: a device that hands out PCM
// buffers (a whole sound, or a ring that its owner refills while it plays) and mixes every
// playing buffer into one stereo stream. The SDL device plays through the sound card; the null
// device (NullAudioDevice.h) mixes only when it is told to, for tests and headless runs.
#pragma once
#include <cstdint>
#include <memory>

namespace veltane {
namespace platform {

// Interleaved little-endian PCM: 1 or 2 channels of 8-bit unsigned, 16-bit or 24-bit signed
// samples.
struct AudioFormat {
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint16_t bitsPerSample = 0;
    // Bytes of one frame (one sample of every channel).
    uint32_t getBlockAlign() const { return static_cast<uint32_t>(channels) * (bitsPerSample / 8u); }
};

// Volumes and pans are in hundredths of a decibel: a volume of 0 plays the samples as they
// are and AUDIO_VOLUME_SILENT (or less) is silence; a positive pan attenuates the left
// channel by that much, a negative one the right, and the ends silence that side.
constexpr int32_t AUDIO_VOLUME_SILENT = -10000;
constexpr int32_t AUDIO_PAN_LEFT = -10000;
constexpr int32_t AUDIO_PAN_RIGHT = 10000;

// The largest buffer a device makes (about six minutes of CD audio). A sound player asked to
// hold a longer sound whole streams it through a ring instead.
constexpr uint32_t AUDIO_BUFFER_MAX_BYTES = 64u << 20;

// True when the format is one the mixer plays.
bool isPlayableAudioFormat(const AudioFormat &format);

// One buffer of PCM bytes that plays from a position that advances in real time while it
// plays. Every operation returns true on failure, as the engine's other open-style calls do.
class IAudioBuffer {
public:
    virtual ~IAudioBuffer() = default;

    virtual uint32_t getSize() const = 0;
    virtual AudioFormat getFormat() const = 0;

    // Opens the count bytes from offset for writing (wrapping past the end to the start)
    // and returns them holding their present content; null when a lock is already open or
    // the region does not fit the buffer. The bytes are a private copy: the mixer goes on
    // playing while the owner fills them without holding the mixer's lock, and unlock copies
    // them in.
    virtual uint8_t *lock(uint32_t offset, uint32_t count) = 0;
    virtual bool unlock() = 0;

    // Plays from the current position; with looping the whole buffer repeats, otherwise it
    // stops at its end (and its position goes back to 0).
    virtual bool play(bool looping) = 0;
    // Stops where it is.
    virtual bool stop() = 0;
    virtual bool isPlaying() = 0;
    // The byte offset of the next frame to be heard, and moving it (rounded down to a frame).
    virtual bool getPlayPosition(uint32_t &offset) = 0;
    virtual bool setPlayPosition(uint32_t offset) = 0;

    virtual bool setVolume(int32_t hundredthsOfDb) = 0;
    virtual bool setPan(int32_t hundredthsOfDb) = 0;
};

class IAudioDevice {
public:
    virtual ~IAudioDevice() = default;
    // A new stopped buffer of silence at position 0; null when the format is not playable or
    // bytes is 0, not whole frames, or above AUDIO_BUFFER_MAX_BYTES. Buffers may outlive
    // every other reference to their device.
    virtual std::shared_ptr<IAudioBuffer> createBuffer(const AudioFormat &format, uint32_t bytes) = 0;
    // Frames per second of the mixed stream (always 16-bit stereo).
    virtual uint32_t getOutputRate() const = 0;
};

// The device sounds play through: the one installed with setAudioDevice, else an SDL device
// made on the first call. The SDL device opens the sound card when its first buffer is made;
// when it cannot, it mixes in step with the millisecond clock instead, so sounds still end.
std::shared_ptr<IAudioDevice> getAudioDevice();
// Installs a device for what follows (null: back to the SDL device).
void setAudioDevice(std::shared_ptr<IAudioDevice> device);
std::shared_ptr<IAudioDevice> makeSdlAudioDevice();

} // namespace platform
} // namespace veltane
