// Fuzzes the font-cache reader: the input is "index.dat" of a folder whose page "0.png" is a
// small valid image, so entries meet a real page.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "text/FontCache.h"
#include "text/FontRenderer.h"

using namespace veltane;

namespace {

// A renderer that draws nothing: createSurface is its only member that makes anything, handing the
// cache reader plain memory surfaces, and every other call does nothing or returns a fixed value.
class MemoryRenderer : public IGraphicsRenderer {
public:
    bool initialize(WindowHandle) override { return false; }
    bool beginFrame() override { return false; }
    void endFrame() override {}
    void clear() override {}
    int getWidth() const override { return 0; }
    int getHeight() const override { return 0; }
    ISurface *getRenderTarget() override { return nullptr; }
    void setRenderTarget(ISurface *) override {}
    void captureScreen(std::shared_ptr<ISurface>) override {}
    bool isClearPending() override { return false; }
    void setClearPending(bool) override {}
    std::shared_ptr<ILayer> createLayer() override { return nullptr; }
    std::shared_ptr<ISurface> createSurface() override { return makeSurface(); }
    std::string compileEffect(const std::string &, const std::string &) override { return ""; }
};

// Serves "c/0.png" and "c/index.dat" from memory; every other name fails to open.
class FolderFile : public CFile {
public:
    FolderFile(std::vector<uint8_t> page, const uint8_t *index, size_t indexSize)
        : page(std::move(page)), index(index), indexSize(indexSize) {}
    // Returns false when the name is served and true when it is not. Each open resets the
    // position, so a reopened file reads from its start. The index points straight into the fuzz
    // input, which is not copied and must outlive the file.
    bool open(const std::string &name) override {
        if (name == "c/0.png") {
            data = page.data();
            size = page.size();
        } else if (name == "c/index.dat") {
            data = index;
            size = indexSize;
        } else {
            return true;
        }
        position = 0;
        opened = true;
        return false;
    }
    // Reads are clamped to the bytes left. With a size of 10 and a position of 8, a count of 5
    // copies 2 bytes and leaves the position at 10; later reads return 0.
    uint32_t read(void *buffer, uint32_t count) override {
        if (!opened)
            return 0;
        size_t n = std::min<size_t>(count, size - position);
        std::memcpy(buffer, data + position, n);
        position += n;
        return static_cast<uint32_t>(n);
    }
    // A whence of 0 seeks from the start, 1 from the position, and any other value from the end. A
    // target before 0 or past the end returns -1 and leaves the position unchanged.
    int seek(int64_t offset, int whence) override {
        if (!opened)
            return -1;
        int64_t base = whence == 0   ? 0
                       : whence == 1 ? static_cast<int64_t>(position)
                                     : static_cast<int64_t>(size);
        if (base + offset < 0 || base + offset > static_cast<int64_t>(size))
            return -1;
        position = static_cast<size_t>(base + offset);
        return 0;
    }
    int64_t tell() override { return opened ? static_cast<int64_t>(position) : -1; }
    int64_t getSize() override { return opened ? static_cast<int64_t>(size) : -1; }
    // Only clears the flag, so until the next open reads return 0 and tell and getSize return -1.
    int close() override {
        opened = false;
        return 0;
    }

private:
    std::vector<uint8_t> page;
    const uint8_t *index;
    size_t indexSize;
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t position = 0;
    bool opened = false;
};

// Encodes a 16x16 surface into PNG through a 4096-byte buffer, then frees the buffer. A save that
// fails (returns true) yields an empty vector.
std::vector<uint8_t> pagePng() {
    auto surface = makeSurface();
    surface->create(16, 16, SURFACE_ARGB32, 0);
    surface->fill(0x80FFFFFF);
    MemoryBuffer buffer;
    buffer.data = new uint8_t[4096];
    buffer.capacity = 4096;
    CPng png;
    std::vector<uint8_t> out;
    if (!png.save(surface, buffer, -1))
        out.assign(buffer.data, buffer.data + buffer.size);
    delete[] buffer.data;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Encoded once per process; each FolderFile takes its own copy.
    static const std::vector<uint8_t> page = pagePng();
    auto file = std::make_shared<FolderFile>(page, data, size);
    loadFontCache(file, std::make_shared<MemoryRenderer>(), std::make_shared<CPng>(), "c/");
    // Every loaded cell lies on its page.
    for (const auto &entry : CFontRenderer::getGlyphSurfaces()) {
        const auto &cell = entry.second;
        // Reading the byte at the cell's bottom row and right column, at four bytes a pixel, lets
        // AddressSanitizer report a rectangle reaching past its surface. The volatile sink keeps
        // the read from being dropped.
        const uint8_t *last = cell.surface->getLine(static_cast<int>(cell.rect.bottom)) +
                              static_cast<size_t>(cell.rect.right) * 4;
        volatile uint8_t sink = *last;
        (void)sink;
    }
    // The table is process-wide; inputs must not pile up in it.
    CFontRenderer::getGlyphSurfaces().clear();
    return 0;
}
