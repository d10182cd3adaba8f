// Animation layers: frame selection by the clock, loops, and the passes of the current frame.
#include "display/AnimationLayer.h"

#include "platform/Clock.h"

namespace veltane {

void CAnimationLayer::resetFrames(std::shared_ptr<IDisplayObject> firstFrame) {
    frames.clear();
    frames[0] = std::move(firstFrame);
    markDirty(DIRTY_REDRAW);
    startTime = 0;
    currentTime = 0;
    loopCount = -1;
}

void CAnimationLayer::addFrame(std::shared_ptr<IDisplayObject> frame, uint32_t time) {
    if (time == 0)
        return;
    frames[time] = std::move(frame);
}

bool CAnimationLayer::hasNextFrame() {
    auto it = frames.find(currentTime);
    if (it == frames.end())
        return false;
    ++it;
    return it != frames.end() && it->second;
}

void CAnimationLayer::advance() {
    uint32_t now = platform::getTimeMs();
    if (startTime == 0)
        startTime = now;
    for (;;) {
        auto it = frames.find(currentTime);
        if (it == frames.end())
            return;
        uint32_t elapsed = now - startTime;
        for (++it;; ++it) {
            if (it == frames.end() || elapsed < it->first)
                return;
            if (it->second) {
                markDirty(DIRTY_REDRAW);
                currentTime = it->first;
                continue;
            }
            // The end mark: repeat, or stay on the last frame.
            if (loopCount == 0)
                return;
            if (loopCount > 0)
                --loopCount;
            uint32_t cycle = it->first;
            startTime += cycle;
            // After a long pause pass the remaining whole cycles at once instead of one by one
            // (a 1 ms cycle after a day would otherwise take millions of rounds).
            uint32_t wholeCycles = (now - startTime) / cycle;
            if (wholeCycles > 0) {
                uint32_t skip = wholeCycles;
                if (loopCount >= 0 && skip > static_cast<uint32_t>(loopCount))
                    skip = static_cast<uint32_t>(loopCount);
                if (loopCount > 0)
                    loopCount -= static_cast<int>(skip);
                startTime += skip * cycle;
            }
            markDirty(DIRTY_REDRAW);
            currentTime = 0;
            break;
        }
    }
}

std::shared_ptr<IDisplayObject> CAnimationLayer::getCurrentFrame() const {
    auto it = frames.find(currentTime);
    return it == frames.end() ? nullptr : it->second;
}

std::shared_ptr<IDisplayObject> CAnimationLayer::firstFrame() const {
    auto it = frames.find(0);
    return it == frames.end() ? nullptr : it->second;
}

std::shared_ptr<IDisplayObject> CAnimationLayer::clone(bool copyState) {
    auto copy = std::make_shared<CAnimationLayer>();
    if (copyState) {
        copy->copyLayerFrom(*this);
        copy->frames = frames;
        copy->startTime = startTime;
        copy->currentTime = currentTime;
        copy->loopCount = loopCount;
    }
    return copy;
}

float CAnimationLayer::getWidth() {
    auto frame = firstFrame();
    return frame ? frame->getWidth() : 0.0f;
}

float CAnimationLayer::getHeight() {
    auto frame = firstFrame();
    return frame ? frame->getHeight() : 0.0f;
}

float CAnimationLayer::getRight() {
    auto frame = firstFrame();
    return frame ? frame->getRight() : x;
}

float CAnimationLayer::getBottom() {
    auto frame = firstFrame();
    return frame ? frame->getBottom() : y;
}

int CAnimationLayer::getDirtyFlags() {
    // Asking is enough to move on: a due frame makes the stage draw.
    if (!(dirtyFlags & DIRTY_REDRAW))
        advance();
    return dirtyFlags;
}

void CAnimationLayer::clearDirtyFlags() {
    CLayer::clearDirtyFlags();
    // The frames are drawn through this layer only; their own flags end with its frame.
    for (auto &entry : frames)
        if (entry.second)
            entry.second->clearDirtyFlags();
}

void CAnimationLayer::onUpdate(CMatrix2D &world, float alpha, int) {
    advance();
    if (auto frame = getCurrentFrame())
        frame->update(world, alpha);
}

void CAnimationLayer::onRender(CMatrix2D &world, float alpha, int) {
    advance();
    if (auto frame = getCurrentFrame())
        frame->render(world, alpha);
}

} // namespace veltane
