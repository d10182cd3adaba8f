// The recording text input service of the tests.
#include "platform/FakeTextInputService.h"

namespace veltane {
namespace platform {

void FakeTextInputService::startTextInput() {
    active = true;
    ++starts;
}

void FakeTextInputService::setTextInputRect(const WindowRect &rect) {
    rects.push_back(rect);
}

void FakeTextInputService::stopTextInput() {
    active = false;
    ++stops;
}

} // namespace platform
} // namespace veltane
