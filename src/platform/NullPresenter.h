// A presenter without a window: a fixed client size, and a count of presented frames.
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
    }

    int width;
    int height;
    int framesPresented = 0;
    int lastWidth = 0;
    int lastHeight = 0;
};

} // namespace platform
} // namespace veltane
