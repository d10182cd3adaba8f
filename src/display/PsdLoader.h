// Photoshop documents: the merged image of an 8-bit RGB document, and its layers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/ImageLoader.h"

namespace veltane {

class ILayer;

using PsdLayerList = std::vector<std::pair<std::string, std::shared_ptr<ILayer>>>;

// Documents wider or taller than this are refused before anything is allocated.
constexpr int kMaxPsdSide = 30000;

class CPsdLoader : public IImageLoader {
public:
    explicit CPsdLoader(bool matteCorrection = true) : matteCorrection(matteCorrection) {}

    void getExtensions(std::vector<std::string> &extensions) override;
    // 3 channels -> format 1, 4 channels -> format 2 (all-zero alpha counts as opaque). True
    // on failure: another signature, depth or colour mode, or data that ends early.
    bool load(std::shared_ptr<ISurface> surface, std::shared_ptr<CFile> file) override;
    // Reads every layer record and its channel data into layers made by renderer. True (with
    // an empty list) on failure.
    virtual bool loadLayers(PsdLayerList &layers, int &width, int &height, std::shared_ptr<CFile> file,
                            std::shared_ptr<IGraphicsRenderer> renderer);

    // The same as load, from a document held in memory.
    bool loadFromMemory(ISurface &surface, const uint8_t *data, size_t size);
    bool loadLayersFromMemory(PsdLayerList &layers, int &width, int &height, const uint8_t *data, size_t size,
                              IGraphicsRenderer &renderer);

    // Removes the white matte from partly transparent pixels of 4-channel images.
    bool matteCorrection;
};

// Decodes one PackBits row of compressed bytes into every stride-th byte of out (at most
// count bytes). A header byte n below 128 takes n + 1 literal bytes; n of 128 or more repeats
// the next byte 257 - n times. False when a packet runs past the input.
bool decodePackBitsRow(const uint8_t *in, size_t inSize, uint8_t *out, size_t count, size_t stride);

} // namespace veltane
