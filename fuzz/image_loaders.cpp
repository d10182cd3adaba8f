// Fuzzes the image-loader registry over whole files: the first byte chooses the name the file
// is asked for (a PNG, JPEG or PSD extension, or none), so both the loader the extension names
// and the fallback through every loader see the rest of the bytes.
#include <memory>

#include "MemoryFile.h"
#include "display/ImageLoaders.h"
#include "display/Jpg.h"
#include "display/Png.h"
#include "display/PsdLoader.h"

using namespace veltane;

namespace {

// Every file the registry opens, whatever its name, holds the input.
class InputFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override { return std::make_shared<MemoryFile>(data, size); }
    const uint8_t *data = nullptr;
    size_t size = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const char *const names[] = {"image.png", "image.jpg", "image.psd", "image"};
    static auto factory = std::make_shared<InputFactory>();
    static std::shared_ptr<CImageLoaders> registry = [] {
        std::shared_ptr<CImageLoaders> loaders = makeImageLoaders(factory);
        loaders->addLoader(std::make_shared<CPng>());
        loaders->addLoader(std::make_shared<CJpg>());
        loaders->addLoader(std::make_shared<CPsdLoader>(true));
        return loaders;
    }();
    factory->data = data + 1;
    factory->size = size - 1;
    auto surface = makeSurface();
    if (!registry->loadImage(surface, names[data[0] % 4])) {
        // A picture that loads is whole: every row can be read.
        for (int y = 0; y < surface->getHeight(); ++y)
            if (!surface->getLine(y))
                __builtin_trap();
    }
    return 0;
}
