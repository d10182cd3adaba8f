// The bounds in force on a thread's decodes.
#include "display/PictureBound.h"

namespace veltane {

namespace {

thread_local CPictureBound *innermostBound = nullptr;

} // namespace

CPictureBound::CPictureBound(int64_t maxWidth, int64_t maxHeight)
    : maxWidth(maxWidth), maxHeight(maxHeight), outer(innermostBound) {
    // Each bound links to the one in force before it, so bounds must end in reverse order of their
    // making to restore the chain.
    innermostBound = this;
}

CPictureBound::~CPictureBound() {
    innermostBound = outer;
}

bool CPictureBound::admits(int64_t width, int64_t height) {
    // Every bound is checked, so an inner, looser bound never widens an outer one: with 32x32
    // outside 64x64, 40x20 is refused.
    for (const CPictureBound *bound = innermostBound; bound; bound = bound->outer)
        if (width > bound->maxWidth || height > bound->maxHeight)
            return false;
    return true;
}

} // namespace veltane
