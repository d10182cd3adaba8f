// MJA frame animations: the frame index, frame timing on the engine clock, and
// decoding of the due frame through the JPEG loader.
#include "display/Mja.h"

#include <algorithm>
#include <cstdio>

#include "display/Jpg.h"
#include "display/MarkedDecode.h"
#include "platform/Clock.h"
#include "resource/File.h"

namespace veltane {

namespace {

constexpr uint8_t kMaskFlag = 0x01;

// A little-endian 32-bit number from the file; false when fewer than 4 bytes
// remain.
bool readUint32(CFile &file, uint32_t &value) {
    uint8_t bytes[4];
    if (file.read(bytes, 4) != 4)
        return false;
    value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
            static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
}

} // namespace

CMja::CMja() : decoder(std::make_shared<CJpg>()) {}

CMja::~CMja() = default;

bool CMja::open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loopPlayback) {
    targetSurface = std::move(target);
    animationFile = std::move(file);
    loop = loopPlayback;
    startTime = 0;
    frameDuration = 0.0f;
    frameIndex.clear();
    shownFrame = -1;
    if (!animationFile || !targetSurface)
        return true;

    uint8_t header[4];
    if (animationFile->seek(0, SEEK_SET) != 0 || animationFile->read(header, 4) != 4)
        return true;
    if (header[0] != 'M' || header[1] != 'J' || header[2] != 'A')
        return true;
    mjaFlags = header[3];
    uint32_t rate;
    if (!readUint32(*animationFile, rate) || rate == 0)
        return true;
    if (readIndex()) {
        frameIndex.clear();
        return true;
    }
    frameDuration = 1000.0f / static_cast<float>(rate);
    showFrame(0);
    return false;
}

bool CMja::readIndex() {
    CFile &file = *animationFile;
    int64_t fileSize = file.getSize();
    // Offsets are kept in 32 bits.
    if (fileSize < 0 || fileSize > static_cast<int64_t>(UINT32_MAX))
        return true;
    uint32_t largestFrame = 0, largestMask = 0;
    uint32_t size;
    while (readUint32(file, size)) {
        int64_t offset = file.tell();
        if (offset < 0 || size > fileSize - offset)
            return true;
        if (file.seek(size, SEEK_CUR) != 0)
            return true;
        uint32_t maskSize = 0;
        if (mjaFlags & kMaskFlag) {
            if (!readUint32(file, maskSize))
                return true;
            int64_t maskOffset = file.tell();
            if (maskOffset < 0 || maskSize > fileSize - maskOffset || file.seek(maskSize, SEEK_CUR) != 0)
                return true;
        }
        frameIndex.push_back({static_cast<uint32_t>(offset), size, maskSize});
        largestFrame = std::max(largestFrame, size);
        largestMask = std::max(largestMask, maskSize);
    }
    if (frameIndex.empty())
        return true;
    frameBuffer.assign(largestFrame, 0);
    maskBuffer.assign(largestMask, 0);
    return false;
}

void CMja::showFrame(uint32_t i) {
    if (i >= frameIndex.size() || !animationFile)
        return;
    const FrameEntry &entry = frameIndex[i];
    CFile &file = *animationFile;
    if (file.seek(entry.offset, SEEK_SET) != 0)
        return;
    uint32_t size = entry.size > 0 ? file.read(frameBuffer.data(), entry.size) : 0;
    const uint8_t *mask = nullptr;
    uint32_t maskSize = 0;
    if ((mjaFlags & kMaskFlag) && entry.maskSize > 0) {
        file.seek(4, SEEK_CUR);
        maskSize = file.read(maskBuffer.data(), entry.maskSize);
        mask = maskBuffer.data();
    }
    shownFrame = i;
    // A frame that does not decode leaves the target as the decoder left it;
    // playback goes on. A marked video's frame passes the bound of a marked picture,
    // and its pixels are charged at its own size in place of the frame's before.
    std::unique_ptr<CMarkedDecode> marked;
    if (markedSpending)
        marked = std::make_unique<CMarkedDecode>(markedSpending, targetSurface.get());
    decoder->loadFromMemory(targetSurface, frameBuffer.data(), size, mask, maskSize);
}

bool CMja::update() {
    if (frameDuration == 0.0f)
        return false;
    uint32_t now = platform::getTimeMs();
    if (startTime == 0) {
        startTime = now;
        return false;
    }
    double elapsed = static_cast<double>(now - startTime);
    double due = elapsed / static_cast<double>(frameDuration);
    uint32_t last = static_cast<uint32_t>(frameIndex.size() - 1);
    uint32_t frame = due >= static_cast<double>(last) ? last : static_cast<uint32_t>(due);
    // A marked animation's next frame waits while the frame's marked work is spent: so many
    // of them cannot hold one frame of the game, however large their frames.
    if (markedBudget && static_cast<int64_t>(frame) != shownFrame && !markedBudget->mayRunMarkedBlock())
        return false;
    bool ended = false;
    if (frame >= last) {
        if (loop) {
            startTime = now;
        } else {
            frameDuration = 0.0f;
            ended = true;
        }
    }
    // The same frame again needs no second decode.
    const bool changed = static_cast<int64_t>(frame) != shownFrame;
    if (changed) {
        std::unique_ptr<trust::CMarkedBudget::CTimedBlock> timed;
        if (markedBudget)
            timed = std::make_unique<trust::CMarkedBudget::CTimedBlock>(*markedBudget, true);
        showFrame(frame);
    }
    // Last: the callback may end this player's life.
    if (ended && endCallback) {
        std::function<void()> callback = endCallback;
        callback();
    }
    return changed;
}

} // namespace veltane
