// The system clipboard, which takes text as UTF-8, behind an interface that tests replace
// with a fake.
#pragma once
#include <memory>
#include <string>

namespace veltane {
namespace platform {

class IClipboard {
public:
    virtual ~IClipboard() = default;
    // Replaces the clipboard's content with the text (UTF-8). True on failure.
    virtual bool setText(const std::string &utf8) = 0;
};

// The clipboard the engine writes to: the one set with setClipboard, else the system's (over
// SDL, which needs its video part started; without it the write fails).
IClipboard &getClipboard();
// Puts another clipboard in the system's place for the whole process; nullptr brings the
// system's back. Main thread only.
void setClipboard(std::shared_ptr<IClipboard> clipboard);

// A clipboard that keeps what it was given, for tests.
class CFakeClipboard : public IClipboard {
public:
    bool setText(const std::string &utf8) override {
        text = utf8;
        ++writes;
        return false;
    }

    std::string text;
    int writes = 0;
};

} // namespace platform
} // namespace veltane
