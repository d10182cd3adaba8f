// Player of "MJA" frame animations: consecutive JPEG frames at a fixed rate,
// each optionally followed by a grayscale JPEG that becomes its alpha channel,
// decoded into a layer's image.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "display/VideoLayer.h"
#include "trust/MarkedBudget.h"
#include "trust/MarkedSpending.h"

namespace veltane {

class CJpg;

class CMja : public IVideoLayer {
public:
    CMja();
    ~CMja() override;

    // Indexes the file and shows frame 0 in target; the clock starts with the
    // first update. True on failure: no "MJA" magic, no frame rate or a rate of
    // 0, no frame, or a frame or mask that claims more bytes than the file has
    // left.
    bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    // Shows the frame that is due; at the last frame restarts (loop) or stops and
    // calls the end callback once. True when another frame was shown.
    bool update() override;
    bool isPlaying() override { return frameDuration != 0.0f; }
    // Frame animations always show the frame the clock says: there is nothing to skip.
    void setDelayMargin(int32_t) override {}
    void setEndCallback(std::function<void()> callback) override { endCallback = std::move(callback); }

    // Decodes frame i into the target surface (nothing for an index outside the
    // file).
    virtual void showFrame(uint32_t i);
    // The frames are marked work's pictures from now on: each is bounded as one
    // (MarkedDecode.h) when it is decoded, and charged at its own size while it is
    // shown; a frame past the bound is not shown. With budget (the interpreter's,
    // which outlives the layers), decoding a frame is marked work of the frame it is
    // decoded in, and a frame that falls due while the frame's marked work is spent
    // waits for a later one.
    void decodeForMarkedWork(std::shared_ptr<trust::CMarkedSpending> spending,
                             trust::CMarkedBudget *budget = nullptr) {
        markedSpending = std::move(spending);
        markedBudget = budget;
    }

    size_t getFrameCount() const { return frameIndex.size(); }
    float getFrameDuration() const { return frameDuration; }
    // The frame shown last, or -1 before any.
    int64_t getShownFrame() const { return shownFrame; }

private:
    struct FrameEntry {
        uint32_t offset;   // file position of the frame's JPEG data
        uint32_t size;     // bytes of JPEG data
        uint32_t maskSize; // bytes of the mask JPEG (0 without masks)
    };

    bool readIndex();

    std::shared_ptr<CJpg> decoder;
    std::shared_ptr<ISurface> targetSurface;
    std::shared_ptr<CFile> animationFile;
    uint8_t mjaFlags = 0;
    std::vector<FrameEntry> frameIndex;
    bool loop = false;
    std::function<void()> endCallback;
    uint32_t startTime = 0;
    float frameDuration = 0.0f;
    std::vector<uint8_t> frameBuffer;
    std::vector<uint8_t> maskBuffer;
    int64_t shownFrame = -1;
    std::shared_ptr<trust::CMarkedSpending> markedSpending;
    trust::CMarkedBudget *markedBudget = nullptr;
};

} // namespace veltane
