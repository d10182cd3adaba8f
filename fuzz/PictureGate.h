// What the fuzz targets of picture decoders check besides crash-freedom: a decode while marked
// work decodes (a marked decode with an account of its own) under a bound of kSide x kSide
// pixels, kept small so that the check is tight and the runs quick, decodes nothing past the
// gate's bound. Every picture it made lies within the bound and holds the account's charge for
// its pixels, the account holds nothing else, and everything goes back with the pictures; and no
// block of memory larger than what the input's own bytes, a picture within the bound and a
// decoder's fixed allowances need is allocated on the way (AddressSanitizer's allocator reports
// every block, in the decoding libraries too). A breach aborts the run with the reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../tests/common/LargestAllocation.h"
#include "display/MarkedDecode.h"
#include "display/PictureBound.h"
#include "display/Surface.h"
#include "trust/MarkedSpending.h"

class CFuzzPictureGate {
public:
    static constexpr int kSide = 256;

    // Starts the marked decode and the watch of what is allocated, for an input of inputSize
    // bytes.
    explicit CFuzzPictureGate(size_t inputSize)
        : spending(std::make_shared<veltane::trust::CMarkedSpending>()),
          // The input read whole a few times over (a copy, a decoder's own buffers of it), the
          // pixels of a picture within the bound at eight bytes each (a decoder's rows or
          // coefficients beside the picture), and what a decoder allows itself whatever the
          // picture (the PNG reader lets its library take a chunk of up to 4 MiB at once).
          most(4 * inputSize + 8 * static_cast<size_t>(kSide) * kSide + (size_t{5} << 20)),
          bound(std::make_unique<veltane::CPictureBound>(kSide, kSide)),
          decode(std::make_unique<veltane::CMarkedDecode>(spending)) {}
    CFuzzPictureGate(const CFuzzPictureGate &) = delete;
    CFuzzPictureGate &operator=(const CFuzzPictureGate &) = delete;

    // Ends the marked decode and checks what it made: the pictures given (those still alive
    // that it made or made again) within the bound, the account holding exactly their charges,
    // and no block larger than the input and the bound allow.
    void check(const std::vector<const veltane::ISurface *> &pictures) {
        decode.reset();
        bound.reset();
        const size_t largest = allocations.bytes();
        uint64_t charged = 0;
        for (const veltane::ISurface *picture : pictures) {
            if (!picture)
                continue;
            if (picture->getWidth() > kSide || picture->getHeight() > kSide)
                fail("a picture past the bound was made", picture->getWidth(), picture->getHeight());
            if (picture->getChargedBytes() == 0 && picture->getWidth() > 0 && picture->getHeight() > 0)
                fail("a picture made outside the gate holds no charge", picture->getWidth(),
                     picture->getHeight());
            charged += picture->getChargedBytes();
        }
        if (spending->kept(veltane::trust::KeptKind::Pictures) != charged)
            fail("the account holds more than the pictures made", spending->kept(veltane::trust::KeptKind::Pictures),
                 charged);
        if (largest > most)
            fail("a block past what the bound allows was allocated", largest, most);
    }
    // After the pictures went: nothing is left charged.
    void checkAllGivenBack() const {
        if (spending->kept(veltane::trust::KeptKind::Pictures) != 0)
            fail("the account kept pictures that went", spending->kept(veltane::trust::KeptKind::Pictures), 0);
    }

    const std::shared_ptr<veltane::trust::CMarkedSpending> spending;

private:
    [[noreturn]] static void fail(const char *what, uint64_t a, uint64_t b) {
        std::fprintf(stderr, "picture gate: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
                     static_cast<unsigned long long>(b));
        std::abort();
    }

    const size_t most;
    veltane::test::CLargestAllocation allocations;
    std::unique_ptr<veltane::CPictureBound> bound;
    std::unique_ptr<veltane::CMarkedDecode> decode;
};
