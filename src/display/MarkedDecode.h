// Pictures that marked work decodes (for a save from elsewhere, after the player's Yes), and the
// pictures read from the save folder for anyone (trust::liesInSaveFolder): each one is bounded
// in pixels from its header, before its pixels are made, and its bytes are kept in the session's
// account (trust::CMarkedSpending, KeptKind::Pictures) for as long as the surface holds them:
// every surface made while a marked decode runs on its thread charges them (CPictureCharge). The
// game's own decodes of its own files go through none of this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/PictureCharge.h"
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
    // A picture of the save folder that the game's own work asked for (bounded all the same).
    bool inSaveFolder = false;
};

// One marked decode on the thread that decodes. While it lives, the image loaders' checks of a
// picture's size from its header (isDecodeSizeAllowed) also ask it: past the pixels of one
// marked picture, or past what the session may keep, the picture is refused before anything
// is allocated; within them its bytes are set aside in the account at once. Every surface that
// makes pixels meanwhile asks it too (CPictureCharge::remake), and holds their charge, in place
// of what was set aside, until its pixels go: so a picture made again at another size (an
// animation's next frame) is charged at that size. Decodes nest (the innermost one answers).
// Not copyable; lives on one thread.
class CMarkedDecode {
public:
    // remaking, when given, is the surface this decode makes again (an animation's picture for
    // its next frame): what its pixels hold now counts as room for the new ones, which take
    // their place.
    explicit CMarkedDecode(std::shared_ptr<trust::CMarkedSpending> spending,
                           const ISurface *remaking = nullptr);
    // Gives back whatever was set aside and not taken over by a surface.
    ~CMarkedDecode();
    CMarkedDecode(const CMarkedDecode &) = delete;
    CMarkedDecode &operator=(const CMarkedDecode &) = delete;

    // Whether a picture of width x height pixels of format may be made now; sets its bytes
    // aside (a second check of the same picture, or a smaller one, sets nothing more aside).
    bool admit(int64_t width, int64_t height, int format);
    // After a decode: the same surface when its pixels were made under this decode (and so
    // hold their charge until they go); null when it has no pixels, more than the bound, or
    // pixels made outside marked work.
    std::shared_ptr<ISurface> keep(const std::shared_ptr<ISurface> &decoded);
    PictureRefusal refusal() const { return refused; }
    int64_t refusedWidth() const { return width; }
    int64_t refusedHeight() const { return height; }

    // The innermost marked decode running on this thread, or null.
    static CMarkedDecode *current();

private:
    friend class CPictureCharge;
    // A surface's pixels of width x height, taking bytes, made under this decode: charged to
    // its account in place of what the surface held and what this decode set aside. False
    // (nothing changed, the refusal noted) past the bound or the session's memory.
    bool charge(CPictureCharge &held, int64_t width, int64_t height, uint64_t bytes);
    bool refuse(PictureRefusal why, int64_t pictureWidth, int64_t pictureHeight);

    std::shared_ptr<trust::CMarkedSpending> spending;
    const ISurface *const remaking;
    CMarkedDecode *outer;
    uint64_t setAside = 0;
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
