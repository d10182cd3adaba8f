// Pictures that marked work decodes (for a save from elsewhere, after the player's Yes): each one
// is bounded in pixels from its header, before its pixels are made, and its bytes are kept in
// the session's account (trust::CMarkedSpending, KeptKind::Pictures) for as long as the
// surface lives. The game's own decodes go through none of this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/Surface.h"
#include "trust/MarkedSpending.h"

namespace veltane {

class CImageLoaders;

// Why a marked decode gave nothing, when the bound refused it.
enum class PictureRefusal {
    None,
    Pixels,       // more pixels than one marked picture may have (mayDecodePicture)
    SessionBytes, // the pictures marked work keeps would pass the session's memory
};

// A refused marked decode, for the log: the picture's name and the size its header declared.
struct RefusedPicture {
    std::string name;
    PictureRefusal refusal = PictureRefusal::None;
    int64_t width = 0;
    int64_t height = 0;
};

// One marked decode on the thread that decodes. While it lives, the image loaders' checks of a
// picture's size from its header (isDecodeSizeAllowed) also ask it: past the pixels of one
// marked picture, or past what the session may keep, the picture is refused before anything
// is allocated; within them its bytes are charged to the account at once. Decodes nest (the
// innermost one answers). Not copyable; lives on one thread.
class CMarkedDecode {
public:
    explicit CMarkedDecode(std::shared_ptr<trust::CMarkedSpending> spending);
    // Gives back whatever was charged and not handed over to a surface by keep.
    ~CMarkedDecode();
    CMarkedDecode(const CMarkedDecode &) = delete;
    CMarkedDecode &operator=(const CMarkedDecode &) = delete;

    // Whether a picture of width x height pixels of format may be made now; charges its bytes
    // (a second check of the same picture, or a smaller one, charges nothing more).
    bool admit(int64_t width, int64_t height, int format);
    // After a decode: the same surface, whose bytes the account keeps until the last pointer
    // to it is gone; null (the charge given back when this decode ends) when it has more
    // pixels than the bound, its bytes do not fit, or the bound refused its picture and left
    // it without pixels.
    std::shared_ptr<ISurface> keep(const std::shared_ptr<ISurface> &decoded);
    PictureRefusal refusal() const { return refused; }
    int64_t refusedWidth() const { return width; }
    int64_t refusedHeight() const { return height; }

    // The innermost marked decode running on this thread, or null.
    static CMarkedDecode *current();

private:
    std::shared_ptr<trust::CMarkedSpending> spending;
    CMarkedDecode *outer;
    uint64_t charged = 0;
    PictureRefusal refused = PictureRefusal::None;
    int64_t width = 0;
    int64_t height = 0;
};

// Decodes name through loaders into surface for marked work (CMarkedDecode): the surface that
// holds its charge while it lives, or null when it cannot be decoded or was refused (refused
// then says why; its refusal is None for a missing or damaged file).
std::shared_ptr<ISurface>
decodeMarkedPicture(CImageLoaders &loaders, const std::shared_ptr<ISurface> &surface, const std::string &name,
                    const std::shared_ptr<trust::CMarkedSpending> &spending, RefusedPicture &refused);

} // namespace veltane
