// A layer that shows one of several timed frames, chosen by the engine's millisecond clock, and
// repeats the cycle a given number of times.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "display/Layer.h"

namespace veltane {

// Frames by start time in ms; an entry with an empty object is the end mark (the cycle length).
using AnimationFrames = std::map<uint32_t, std::shared_ptr<IDisplayObject>>;

class CAnimationLayer : public CLayer {
public:
    CAnimationLayer() : CLayer(nullptr) {}
    ~CAnimationLayer() override = default;

    // Starts over with firstFrame at time 0, not started, looping forever.
    virtual void resetFrames(std::shared_ptr<IDisplayObject> firstFrame);
    // Sets the frame starting at time (ms); an empty frame marks the end of the cycle. Time 0
    // is ignored: only resetFrames sets the first frame.
    virtual void addFrame(std::shared_ptr<IDisplayObject> frame, uint32_t time);
    // The current frame is followed by another frame (not by the end mark).
    virtual bool hasNextFrame();
    // Cycles still to repeat: negative repeats forever, 0 stops on the last frame.
    virtual void setLoop(int count) { loopCount = count; }
    virtual AnimationFrames &getFrames() { return frames; }
    // Moves to the frame that is due by the clock, passing whole cycles after a long pause.
    virtual void advance();

    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    float getWidth() override;
    float getHeight() override;
    float getRight() override;
    float getBottom() override;
    int getDirtyFlags() override;
    void clearDirtyFlags() override;
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
    void onRender(CMatrix2D &world, float alpha, int dirty) override;

    uint32_t getCurrentTime() const { return currentTime; }
    uint32_t getStartTime() const { return startTime; }
    int getLoopCount() const { return loopCount; }
    // The frame shown now, or empty.
    std::shared_ptr<IDisplayObject> getCurrentFrame() const;

private:
    std::shared_ptr<IDisplayObject> firstFrame() const;

    AnimationFrames frames;
    uint32_t startTime = 0;
    uint32_t currentTime = 0;
    int loopCount = -1;
};

} // namespace veltane
