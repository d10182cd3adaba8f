// Ogg Theora video drawn into a layer's image. Each open video decodes on a thread of its own
// that runs at most one frame ahead of the display; the drawing thread names the frame the
// clock asks for, waits until the thread has reached it and converts the picture to BGRA. A
// second Theora file beside the video ("name_m.ext") is its alpha mask: decoded on its own
// thread in step with the video, its luma becomes the picture's alpha.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include "display/VideoLayer.h"

namespace veltane {

class CFile;
class ISurface;

class CTheora : public IVideoLayer {
public:
    CTheora();
    // Does what close does.
    ~CTheora() override;
    CTheora(const CTheora &) = delete;
    CTheora &operator=(const CTheora &) = delete;

    // Reads the headers of the first Theora stream in the file, makes target a 32-bit BGRA
    // surface of the picture's size, opens the mask beside the file when there is a usable
    // one, and starts decoding. True on failure: no complete Theora headers before the end
    // of the file, a picture format other than 4:2:0, a size beyond the surface caps, or a
    // surface or decoder that cannot be made. A mask that is missing, broken or of another
    // size is left out: the video then has alpha 255.
    bool open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    // Once per drawn frame: shows the frame that is due (a new picture only when the decoder
    // made one), then names the next frame from the clock. At the end of a video that does
    // not loop it closes the video and calls the end callback. True when the picture changed.
    bool update() override;
    // Open, and not yet closed at its end (its last frames may still be on their way).
    bool isPlaying() override;
    void setDelayMargin(int32_t margin) override { delayMargin = margin; }
    void setEndCallback(std::function<void()> callback) override { endCallback = std::move(callback); }
    // Ends the decoder thread and frees the decoder and the mask; the surface keeps the last
    // picture. Nothing happens when nothing is open.
    virtual void close();

    // What the thread has decoded and what the next update shows (frame numbers count from 0
    // and go on counting when a video loops).
    int32_t getDecodedFrame();
    int32_t getTargetFrame();
    // Pictures converted into the surface so far.
    uint32_t getConvertedPictures() const { return convertedPictures; }
    bool hasMask() const { return mask != nullptr; }

private:
    // Reads the three headers and allocates the decoder; true on failure. With a target
    // surface the picture must be 4:2:0 and the surface is made.
    bool readHeaders();
    // Resets the frame counters and starts the decoder thread.
    void start();
    void decodeThread();
    // The decoder's current picture (and the mask's luma) into the target surface.
    void convertPicture();
    // Waits until the thread has processed frame or ended; returns ended.
    bool waitForFrame(int32_t frame);

    std::shared_ptr<ISurface> targetSurface;
    std::shared_ptr<CFile> file;
    bool loop = false;
    int32_t delayMargin = -1;
    std::function<void()> endCallback;
    ogg_sync_state syncState;
    ogg_stream_state streamState;
    // The displayed picture within the decoded frame.
    int32_t pictureX = 0;
    int32_t pictureY = 0;
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    float msPerFrame = 0.0f;
    int32_t skipLimit = 0;
    th_dec_ctx *decoder = nullptr;
    std::thread thread;
    // Written by the thread before it counts the frame, read by the drawing thread after
    // its wait; the drawing thread clears it once the picture is converted.
    std::atomic<bool> newFrame{false};
    // Set by the thread once the decoder holds a picture (before that its planes hold
    // nothing worth showing).
    std::atomic<bool> hasPicture{false};
    uint32_t startTime = 0;
    uint32_t convertedPictures = 0;

    // Guards ended, decodedFrame and targetFrame; wakeUp is signalled after each change.
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool ended = false;
    int32_t decodedFrame = -1;
    int32_t targetFrame = 0;

    std::shared_ptr<CTheora> mask;
};

} // namespace veltane
