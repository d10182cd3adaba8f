// A presenter without a window: a fixed client size, a count of presented frames and what the
// last one showed anew.
#pragma once

#include "platform/FramePresenter.h"

namespace veltane {
namespace platform {

class CNullPresenter : public IFramePresenter {
public:
    CNullPresenter(int width, int height) : width(width), height(height) {}
    bool attach(void *, int &outWidth, int &outHeight) override {
        outWidth = width;
        outHeight = height;
        return width < 1 || height < 1;
    }
    void present(const uint8_t *, int, int, int, int, int, int w, int h) override {
        ++framesPresented;
        lastWidth = w;
        lastHeight = h;
        lastRects = {PresentRect{0, 0, w, h}};
    }
    void presentRects(const uint8_t *, int, const std::vector<PresentRect> &rects) override {
        ++framesPresented;
        lastRects = rects;
        int right = 0, bottom = 0;
        for (const PresentRect &r : rects) {
            right = r.x + r.w > right ? r.x + r.w : right;
            bottom = r.y + r.h > bottom ? r.y + r.h : bottom;
        }
        lastWidth = right;
        lastHeight = bottom;
    }

    int width;
    int height;
    int framesPresented = 0;
    int lastWidth = 0;
    int lastHeight = 0;
    // What the last frame showed anew.
    std::vector<PresentRect> lastRects;
};

} // namespace platform
} // namespace veltane
