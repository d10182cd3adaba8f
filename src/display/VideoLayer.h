// A video source drawn into a layer's image: it decodes the frame that is due into a target
// surface each time the layer that shows it is drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace veltane {

class CFile;
class ISurface;

class IVideoLayer {
public:
    virtual ~IVideoLayer() = default;
    // Takes the file and shows its first frame in target. True on failure (not this kind of
    // video, or nothing playable in it).
    virtual bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) = 0;
    // Called once per draw of the showing layer: advances by the clock and delivers the frame.
    // True when the target's picture changed (a frame that is still due, and a video that has
    // ended, change nothing).
    virtual bool update() = 0;
    // False once the end was reached and shown (without looping): nothing will change then.
    virtual bool isPlaying() = 0;
    // Milliseconds the picture may lag behind the clock before frames are skipped to catch
    // up; a negative margin never skips (the picture then catches up one frame per draw).
    virtual void setDelayMargin(int32_t margin) = 0;
    // Called once when playback reaches its end; an empty callback removes it.
    virtual void setEndCallback(std::function<void()> callback) = 0;
};

} // namespace veltane
