// The bound and the account of the pictures that marked work decodes.
#include "display/MarkedDecode.h"

#include "display/ImageLoader.h"
#include "display/ImageLoaders.h"
#include "display/PictureBound.h"

namespace veltane {

namespace {

thread_local CMarkedDecode *runningDecode = nullptr;

} // namespace

CMarkedDecode::CMarkedDecode(std::shared_ptr<trust::CMarkedSpending> spending, const ISurface *remaking)
    : spending(std::move(spending)), remaking(remaking), outer(runningDecode) {
    runningDecode = this;
}

CMarkedDecode::~CMarkedDecode() {
    runningDecode = outer;
    if (setAside != 0 && spending)
        spending->letGo(trust::KeptKind::Pictures, setAside);
}

CMarkedDecode *CMarkedDecode::current() {
    return runningDecode;
}

bool CMarkedDecode::refuse(PictureRefusal why, int64_t pictureWidth, int64_t pictureHeight) {
    refused = why;
    width = pictureWidth;
    height = pictureHeight;
    return false;
}

bool CMarkedDecode::admit(int64_t pictureWidth, int64_t pictureHeight, int format) {
    if (pictureWidth < 1 || pictureHeight < 1 ||
        !trust::CMarkedSpending::mayDecodePicture(static_cast<uint64_t>(pictureWidth),
                                                  static_cast<uint64_t>(pictureHeight)))
        return refuse(PictureRefusal::Pixels, pictureWidth, pictureHeight);
    // What the surface made again holds now is room for its new pixels.
    const uint64_t room = remaking ? remaking->getChargedBytes() : 0;
    const uint64_t bytes = static_cast<uint64_t>(pictureWidth) * static_cast<uint64_t>(pictureHeight) *
                           static_cast<uint64_t>(surfaceBytesPerPixel(format));
    const uint64_t needed = bytes > room ? bytes - room : 0;
    if (needed <= setAside)
        return true;
    if (!spending || !spending->keep(trust::KeptKind::Pictures, needed - setAside))
        return refuse(PictureRefusal::SessionBytes, pictureWidth, pictureHeight);
    setAside = needed;
    return true;
}

bool CMarkedDecode::charge(CPictureCharge &held, int64_t pictureWidth, int64_t pictureHeight,
                           uint64_t bytes) {
    if (pictureWidth < 1 || pictureHeight < 1 ||
        !trust::CMarkedSpending::mayDecodePicture(static_cast<uint64_t>(pictureWidth),
                                                  static_cast<uint64_t>(pictureHeight)))
        return refuse(PictureRefusal::Pixels, pictureWidth, pictureHeight);
    if (!spending)
        return refuse(PictureRefusal::SessionBytes, pictureWidth, pictureHeight);
    // The bytes replace what the surface held in this account and what was set aside for the
    // picture, in one step: a picture made again at its size never needs room for both.
    const uint64_t heldHere = held.spending == spending ? held.charged : 0;
    if (!spending->change(trust::KeptKind::Pictures, heldHere + setAside, bytes))
        return refuse(PictureRefusal::SessionBytes, pictureWidth, pictureHeight);
    if (heldHere == 0)
        held.giveBack(); // held in another account, or nothing
    held.spending = spending;
    held.charged = bytes;
    setAside = 0;
    return true;
}

std::shared_ptr<ISurface> CMarkedDecode::keep(const std::shared_ptr<ISurface> &decoded) {
    if (!decoded || !spending)
        return nullptr;
    // Left without pixels by a picture the bound refused: that refusal stands.
    if (decoded->getWidth() < 1 || decoded->getHeight() < 1)
        return nullptr;
    if (!trust::CMarkedSpending::mayDecodePicture(static_cast<uint64_t>(decoded->getWidth()),
                                                  static_cast<uint64_t>(decoded->getHeight()))) {
        refuse(PictureRefusal::Pixels, decoded->getWidth(), decoded->getHeight());
        return nullptr;
    }
    // Pixels made outside marked work hold no charge: not marked work's picture.
    if (decoded->getChargedBytes() == 0)
        return nullptr;
    refused = PictureRefusal::None;
    return decoded;
}

bool isDecodeSizeAllowed(int64_t width, int64_t height, int format) {
    if (!isSurfaceSizeAllowed(width, height, format) || !CPictureBound::admits(width, height))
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
