// Makes the sound players of both sound managers. Stand-in until the sound subsystem is
// built: no device is opened.
#pragma once

namespace veltane {

class CSoundPlayerFactory {
public:
    explicit CSoundPlayerFactory(void *windowHandle) : windowHandle(windowHandle) {}
    void *getWindowHandle() const { return windowHandle; }

private:
    void *windowHandle;
};

} // namespace veltane
