// Makes the sound players of both sound managers, all on one audio device.
#pragma once
#include <memory>

#include "platform/AudioDevice.h"

namespace veltane {

class ISoundPlayer;

class ISoundPlayerFactory {
public:
    virtual ~ISoundPlayerFactory() = default;
    virtual std::shared_ptr<ISoundPlayer> create() = 0;
};

class CSoundPlayerFactory : public ISoundPlayerFactory {
public:
    explicit CSoundPlayerFactory(std::shared_ptr<platform::IAudioDevice> device)
        : device(std::move(device)) {}
    // A new CSoundPlayer on the device.
    std::shared_ptr<ISoundPlayer> create() override;
    const std::shared_ptr<platform::IAudioDevice> &getDevice() const { return device; }

private:
    std::shared_ptr<platform::IAudioDevice> device;
};

} // namespace veltane
