// A text input service for tests: it records what the engine asked of it.
#pragma once
#include "platform/TextInputService.h"

#include <vector>

namespace veltane {
namespace platform {

class FakeTextInputService : public ITextInputService {
public:
    void startTextInput() override;
    void setTextInputRect(const WindowRect &rect) override;
    void stopTextInput() override;

    bool active = false;
    int starts = 0;
    int stops = 0;
    // Every rectangle given, in order.
    std::vector<WindowRect> rects;
};

} // namespace platform
} // namespace veltane
