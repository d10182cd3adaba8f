// The audio device that plays through SDL: SDL's audio thread pulls the mix in its callback.
// The sound card is opened with the first buffer, so programs that never play a sound never
// start the audio thread; without a usable card the device mixes in step with the clock.
#include <SDL.h>

#include <cstdio>
#include <mutex>

#include "platform/AudioDevice.h"
#include "platform/SoftwareMixer.h"

namespace veltane {
namespace platform {

namespace {

constexpr uint32_t kRequestedRate = 44100;

class CSdlAudioDevice : public CSoftwareMixer {
public:
    CSdlAudioDevice() : CSoftwareMixer(kRequestedRate) {}

    ~CSdlAudioDevice() override {
        // Closing waits for a running callback, so the mixer is never used half destroyed.
        if (device != 0) {
            SDL_CloseAudioDevice(device);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }

    std::shared_ptr<IAudioBuffer> createBuffer(const AudioFormat &format, uint32_t bytes) override {
        std::call_once(opened, [this] { open(); });
        return CSoftwareMixer::createBuffer(format, bytes);
    }

protected:
    void catchUp() override {
        if (withoutCard)
            advanceToClock(nullptr);
    }

private:
    static void callback(void *user, Uint8 *stream, int length) {
        static_cast<CSdlAudioDevice *>(user)->mix(reinterpret_cast<int16_t *>(stream),
                                                  static_cast<uint32_t>(length) / 4u);
    }

    void open() {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::fprintf(stderr, "veltane: no audio output (%s); sounds play silently\n", SDL_GetError());
            startWithoutCard();
            return;
        }
        SDL_AudioSpec wanted{};
        wanted.freq = static_cast<int>(kRequestedRate);
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        wanted.samples = 1024;
        wanted.callback = &CSdlAudioDevice::callback;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (device == 0 || obtained.freq <= 0) {
            std::fprintf(stderr, "veltane: no audio output (%s); sounds play silently\n", SDL_GetError());
            if (device != 0)
                SDL_CloseAudioDevice(device);
            device = 0;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            startWithoutCard();
            return;
        }
        setOutputRate(static_cast<uint32_t>(obtained.freq));
        // The device runs from now on; with nothing playing it mixes silence.
        SDL_PauseAudioDevice(device, 0);
    }

    void startWithoutCard() {
        advanceToClock(nullptr); // time starts now
        withoutCard = true;
    }

    std::once_flag opened;
    SDL_AudioDeviceID device = 0;
    bool withoutCard = false;
};

std::mutex deviceMutex;
std::shared_ptr<IAudioDevice> currentDevice;

} // namespace

std::shared_ptr<IAudioDevice> makeSdlAudioDevice() {
    return std::make_shared<CSdlAudioDevice>();
}

std::shared_ptr<IAudioDevice> getAudioDevice() {
    std::lock_guard<std::mutex> hold(deviceMutex);
    if (!currentDevice)
        currentDevice = makeSdlAudioDevice();
    return currentDevice;
}

void setAudioDevice(std::shared_ptr<IAudioDevice> device) {
    std::lock_guard<std::mutex> hold(deviceMutex);
    currentDevice = std::move(device);
}

} // namespace platform
} // namespace veltane
