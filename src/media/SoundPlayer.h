// A sound player: one output channel that plays one sound source through a buffer of the
// audio device. The buffer holds the whole sound (static, for a buffer length of -1) or is a
// ring of two halves that update refills from the source while the other half plays.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/AudioDevice.h"

namespace veltane {

class ISound;

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // Makes the buffer for the sound (bufferMs: length of a half in milliseconds; 0 or less,
    // except -1, gives halves of two seconds; -1 a static buffer, unless the sound is larger
    // than the device's largest buffer, which then streams in halves of two seconds). True on
    // failure.
    virtual bool open(std::shared_ptr<ISound> sound, int32_t bufferMs) = 0;
    virtual void close() = 0;
    // The per-frame step: refills the half the play cursor left, and ends a sound played once.
    virtual void update() = 0;
    // True on failure; false without effect while already playing.
    virtual bool play(bool loop) = 0;
    virtual void stop() = 0;
    // 0 stopped, 1 playing once, 2 looping.
    virtual int32_t getPlayState() = 0;
    // The millisecond clock at the last successful play, 0 after stop.
    virtual uint32_t getStartTime() = 0;
    virtual int32_t getVolume() = 0;
    virtual int32_t getPan() = 0;
    virtual std::function<void()> getEndCallback() = 0;
    // 0 (silent) to 1000 (as recorded).
    virtual void setVolume(int32_t volume) = 0;
    // -1000 (left only) to 1000 (right only).
    virtual void setPan(int32_t pan) = 0;
    // Called when a sound played once has been heard to its end, after the state became 0.
    virtual void setEndCallback(std::function<void()> callback) = 0;
    virtual void clearEndCallback() = 0;

    // What open had to change about the buffer it was asked for, for the log: the sound was
    // too long for a static buffer and streams, or its data fell short of its header and the
    // static buffer is padded with silence. Kept until the next open or close.
    enum BUFFER_NOTE : uint32_t { BUFFER_STREAMED = 1, BUFFER_PADDED = 2 };
    virtual uint32_t getBufferNotes() { return 0; }
    // The bytes of the buffer open made, 0 when closed.
    virtual uint64_t getBufferBytes() { return 0; }
};

class CSoundPlayer : public ISoundPlayer {
public:
    enum PLAY_STATE : int32_t { PLAY_STOPPED = 0, PLAY_ONCE = 1, PLAY_LOOPING = 2 };

    explicit CSoundPlayer(std::shared_ptr<platform::IAudioDevice> device);
    ~CSoundPlayer() override;
    CSoundPlayer(const CSoundPlayer &) = delete;
    CSoundPlayer &operator=(const CSoundPlayer &) = delete;

    bool open(std::shared_ptr<ISound> sound, int32_t bufferMs) override;
    void close() override;
    void update() override;
    bool play(bool loop) override;
    void stop() override;
    int32_t getPlayState() override { return playState; }
    uint32_t getStartTime() override { return startTime; }
    int32_t getVolume() override { return volume; }
    int32_t getPan() override { return pan; }
    std::function<void()> getEndCallback() override { return endCallback; }
    void setVolume(int32_t volume) override;
    void setPan(int32_t pan) override;
    void setEndCallback(std::function<void()> callback) override { endCallback = std::move(callback); }
    void clearEndCallback() override { endCallback = nullptr; }
    uint32_t getBufferNotes() override { return bufferNotes; }
    uint64_t getBufferBytes() override { return bufferBytes; }

    // Hundredths of a decibel of a volume 0-1000 and of a pan -1000-1000 (the attenuation of
    // the other side).
    static int32_t volumeToDecibels(int32_t volume);
    static int32_t panToDecibels(int32_t pan);

    // For tests: the bytes of one half of a streaming buffer, and whether the buffer is static.
    uint32_t getHalfSize() const { return halfSize; }
    bool isStatic() const { return staticBuffer; }

private:
    // Reads the whole sound into the static buffer, padding data that ends early with silence;
    // true when the buffer fails or the sound has no data.
    bool fillStaticBuffer(uint32_t size);
    uint8_t silenceByte() const { return format.bitsPerSample == 8 ? 0x80 : 0; }
    // Stops and then calls the end callback (a copy: the callback may replace itself).
    void finish();

    std::shared_ptr<platform::IAudioDevice> device;
    std::shared_ptr<platform::IAudioBuffer> buffer;
    platform::AudioFormat format;
    uint32_t halfSize = 0;
    int32_t playState = PLAY_STOPPED;
    uint32_t startTime = 0;
    int32_t volume = 1000;
    int32_t pan = 0;
    std::function<void()> endCallback;
    std::shared_ptr<ISound> sound;
    bool staticBuffer = false;
    bool fillSecondHalf = false;
    uint32_t lastPlayCursor = 0;
    int32_t endCountdown = 0;
    uint32_t bufferNotes = 0;
    uint64_t bufferBytes = 0;
};

} // namespace veltane
