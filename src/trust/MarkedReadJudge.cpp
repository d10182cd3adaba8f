// The judge of the files opened for marked work.
#include "trust/MarkedReadJudge.h"

#include <algorithm>

namespace veltane {
namespace trust {

// Takes the folder layout once, so that later judging, possibly on the image loader's thread,
// reads no settings.
CMarkedReadJudge::CMarkedReadJudge(int charset) : geometry(saveFolderGeometry(charset)) {}

bool CMarkedReadJudge::mayOpen(const std::string &name, int charset) {
    return judged(markedReadStaysInside(geometry, name, charset, std::string()), name);
}

bool CMarkedReadJudge::mayRead(const std::string &name, int charset, const std::string &openedRealPath) {
    return judged(markedReadStaysInside(geometry, name, charset, openedRealPath), name);
}

// Passes the verdict through unchanged and records only refusals; the lock is needed because the
// loader thread may judge while another thread takes the list, and the linear search keeps each
// name once in first-refused order.
bool CMarkedReadJudge::judged(bool may, const std::string &name) {
    if (may)
        return true;
    std::lock_guard<std::mutex> lock(refusedMutex);
    if (std::find(refused.begin(), refused.end(), name) == refused.end())
        refused.push_back(name);
    return false;
}

std::vector<std::string> CMarkedReadJudge::takeRefused() {
    std::lock_guard<std::mutex> lock(refusedMutex);
    std::vector<std::string> taken;
    // Swapping empties the list under the lock, so each refusal reaches only one caller; a name
    // refused again later is recorded anew.
    taken.swap(refused);
    return taken;
}

} // namespace trust
} // namespace veltane
