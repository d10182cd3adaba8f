// The bound and the account of the pictures that marked work decodes.
#include "display/MarkedDecode.h"

#include "display/ImageLoader.h"
#include "display/ImageLoaders.h"

namespace veltane {

namespace {

thread_local CMarkedDecode *runningDecode = nullptr;

// Holds a marked picture's charge for as long as any pointer to the surface lives.
class CChargedPicture {
public:
    CChargedPicture(std::shared_ptr<ISurface> surface, std::shared_ptr<trust::CMarkedSpending> spending,
                    uint64_t bytes)
        : surface(std::move(surface)), spending(std::move(spending)), bytes(bytes) {}
    CChargedPicture(const CChargedPicture &) = delete;
    CChargedPicture &operator=(const CChargedPicture &) = delete;
    ~CChargedPicture() { spending->letGo(trust::KeptKind::Pictures, bytes); }

    const std::shared_ptr<ISurface> surface;

private:
    const std::shared_ptr<trust::CMarkedSpending> spending;
    const uint64_t bytes;
};

} // namespace

CMarkedDecode::CMarkedDecode(std::shared_ptr<trust::CMarkedSpending> spending)
    : spending(std::move(spending)), outer(runningDecode) {
    runningDecode = this;
}

CMarkedDecode::~CMarkedDecode() {
    runningDecode = outer;
    if (charged != 0 && spending)
        spending->letGo(trust::KeptKind::Pictures, charged);
}

CMarkedDecode *CMarkedDecode::current() {
    return runningDecode;
}

bool CMarkedDecode::admit(int64_t pictureWidth, int64_t pictureHeight, int format) {
    const auto refuse = [&](PictureRefusal why) {
        refused = why;
        width = pictureWidth;
        height = pictureHeight;
        return false;
    };
    if (pictureWidth < 1 || pictureHeight < 1 ||
        !trust::CMarkedSpending::mayDecodePicture(static_cast<uint64_t>(pictureWidth),
                                                  static_cast<uint64_t>(pictureHeight)))
        return refuse(PictureRefusal::Pixels);
    const uint64_t bytes = static_cast<uint64_t>(pictureWidth) * static_cast<uint64_t>(pictureHeight) *
                           static_cast<uint64_t>(surfaceBytesPerPixel(format));
    if (bytes <= charged)
        return true;
    if (!spending || !spending->keep(trust::KeptKind::Pictures, bytes - charged))
        return refuse(PictureRefusal::SessionBytes);
    charged = bytes;
    return true;
}

std::shared_ptr<ISurface> CMarkedDecode::keep(const std::shared_ptr<ISurface> &decoded) {
    if (!decoded || !spending)
        return nullptr;
    // Left without pixels by a picture the bound refused: that refusal stands.
    if (refused != PictureRefusal::None && (decoded->getWidth() < 1 || decoded->getHeight() < 1))
        return nullptr;
    const auto refuse = [&](PictureRefusal why) -> std::shared_ptr<ISurface> {
        refused = why;
        width = decoded->getWidth();
        height = decoded->getHeight();
        return nullptr;
    };
    // A loader that made its picture without asking is held to the same bound afterwards.
    if (decoded->getWidth() < 1 || decoded->getHeight() < 1 ||
        !trust::CMarkedSpending::mayDecodePicture(static_cast<uint64_t>(decoded->getWidth()),
                                                  static_cast<uint64_t>(decoded->getHeight())))
        return refuse(PictureRefusal::Pixels);
    // What the surface really holds (a renderer's texture may be larger than the pixels).
    const uint64_t bytes = decoded->getByteSize() > 0 ? static_cast<uint64_t>(decoded->getByteSize()) : 0;
    if (!spending->change(trust::KeptKind::Pictures, charged, bytes))
        return refuse(PictureRefusal::SessionBytes);
    charged = 0;
    refused = PictureRefusal::None;
    // The pointer handed out shares the charge's life: the bytes go back when the last
    // holder of the surface lets it go.
    auto holder = std::make_shared<CChargedPicture>(decoded, spending, bytes);
    return std::shared_ptr<ISurface>(holder, holder->surface.get());
}

bool isDecodeSizeAllowed(int64_t width, int64_t height, int format) {
    if (!isSurfaceSizeAllowed(width, height, format))
        return false;
    CMarkedDecode *decode = CMarkedDecode::current();
    return !decode || decode->admit(width, height, format);
}

std::shared_ptr<ISurface>
decodeMarkedPicture(CImageLoaders &loaders, const std::shared_ptr<ISurface> &surface, const std::string &name,
                    const std::shared_ptr<trust::CMarkedSpending> &spending, RefusedPicture &refused) {
    refused = RefusedPicture{name, PictureRefusal::None, 0, 0};
    CMarkedDecode decode(spending);
    std::shared_ptr<ISurface> kept;
    if (surface && !loaders.loadImage(surface, name))
        kept = decode.keep(surface);
    // A name refused under one loader may still have been decoded under another.
    if (!kept) {
        refused.refusal = decode.refusal();
        refused.width = decode.refusedWidth();
        refused.height = decode.refusedHeight();
    }
    return kept;
}

} // namespace veltane
