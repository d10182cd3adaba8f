// Fuzzes Theora video layers: opening a video and the mask beside it, then a few updates on a
// moving fake clock, once as the game's and once while marked work opens it, under the pictures'
// gate (PictureGate.h). The first byte chooses looping, a delay margin and whether a mask exists;
// the next four give the mask's length (its bytes come last); the rest is the video.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "MemoryFile.h"
#include "PictureGate.h"
#include "display/Surface.h"
#include "media/Theora.h"
#include "platform/Clock.h"

using namespace veltane;

namespace {

// A file in memory under a name; its clone opens the mask's name and nothing else.
class NamedMemoryFile : public MemoryFile {
public:
    NamedMemoryFile(const uint8_t *data, size_t size, std::string name, const uint8_t *maskData,
                    size_t maskSize, bool hasMask)
        : MemoryFile(data, size), fileName(std::move(name)), maskData(maskData), maskSize(maskSize),
          hasMask(hasMask) {}
    bool open(const std::string &name) override { return !(hasMask && name == "clip_m.ogv"); }
    std::string getName() const override { return fileName; }
    std::shared_ptr<CFile> clone(bool) override {
        return std::make_shared<NamedMemoryFile>(maskData, maskSize, "clip_m.ogv", nullptr, 0, hasMask);
    }

private:
    std::string fileName;
    const uint8_t *maskData;
    size_t maskSize;
    bool hasMask;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    uint32_t maskLength = 0;
    std::memcpy(&maskLength, data + 1, 4);
    const size_t rest = size - 5;
    const size_t maskSize = (flags & 4) ? std::min<size_t>(maskLength, rest) : 0;
    const uint8_t *video = data + 5;
    const size_t videoSize = rest - maskSize;

    const auto play = [&](const std::shared_ptr<ISurface> &target, CFuzzPictureGate *gate) {
        platform::setTestTimeMs(1000);
        auto theora = std::make_shared<CTheora>();
        int ends = 0;
        theora->setEndCallback([&] { ++ends; });
        auto file = std::make_shared<NamedMemoryFile>(video, videoSize, "clip.ogv", video + videoSize,
                                                      maskSize, (flags & 4) != 0);
        const bool failed = theora->open(target, file, (flags & 1) != 0);
        // What the open made, the video's picture, is all that is charged; its frames are
        // decoded into it later, at its size.
        if (gate)
            gate->check({target.get()});
        if (!failed) {
            theora->setDelayMargin((flags & 2) ? 50 : -1);
            // Some updates in step, then a jump that makes a margin skip.
            for (uint32_t t = 1000; t < 1000 + 6 * 40; t += 40) {
                platform::setTestTimeMs(t);
                theora->update();
            }
            platform::setTestTimeMs(3000);
            theora->update();
            theora->update();
            theora->close();
        }
        platform::clearTestTimeMs();
    };
    play(makeSurface(), nullptr);
    CFuzzPictureGate gate(size);
    play(makeSurface(), &gate);
    gate.checkAllGivenBack();
    return 0;
}
