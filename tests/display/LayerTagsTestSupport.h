// Shared pieces of the layer tag tests: image fixtures written as PNG files into the harness's
// game folder, and short ways to reach the stage's layers.
#pragma once
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"

namespace veltane::test {

// PNG bytes of a width x height image of format (0 grey, 1 RGB, 2 RGBA) filled with value
// (the surface's own pixel value: 0xAARRGGBB, or the grey level).
inline std::string pngBytes(int width, int height, int format, uint32_t value) {
    auto surface = makeSurface();
    if (surface->create(width, height, format, 0))
        return std::string();
    surface->fill(value);
    MemoryBuffer buffer;
    buffer.capacity = 1024;
    buffer.data = new uint8_t[buffer.capacity];
    CPng png;
    std::string bytes;
    if (!png.save(surface, buffer, -1))
        bytes.assign(reinterpret_cast<const char *>(buffer.data), buffer.size);
    delete[] buffer.data;
    return bytes;
}

class LayerTagsTest : public ::testing::Test {
protected:
    ~LayerTagsTest() override { deleteAllTweens(); }

    CVeltane &v() { return harness.veltane(); }
    CStage &stage() { return *harness.veltane().stage; }
    std::shared_ptr<CVeltaneLayer> layer(const std::string &path) { return v().findLayer(path); }
    LayerTagRecords &records() { return v().saveData->layerTags; }
    void writePng(const std::string &name, int width, int height, int format, uint32_t value) {
        harness.writeFile(name, pngBytes(width, height, format, value));
    }
    // Error lines collected since the last call.
    std::string takeLog() {
        std::string text;
        for (const std::string &line : harness.takeLogLines())
            text += line + "\n";
        return text;
    }

    CVeltaneHarness harness;
};

// The decoded picture of a PNG file, or null when it is missing or not a PNG.
inline std::shared_ptr<CSurface> readPngFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    auto surface = makeSurface();
    CPng png;
    if (png.loadFromMemory(*surface, reinterpret_cast<const uint8_t *>(data.data()), data.size()))
        return nullptr;
    return surface;
}

} // namespace veltane::test
