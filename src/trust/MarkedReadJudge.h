// The judge of every file opened for marked work: the file layer opens once and asks it about
// what it opened, so that a link changed after a name was judged leads nowhere else.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "resource/ReadJudge.h"
#include "trust/GamePaths.h"

namespace veltane {
namespace trust {

// Judges each open by where its name leads before it (markedReadStaysInside on the name) and
// by where it led (on the real path of what was opened), with the layout of the game and save folders taken
// when it was made: it may judge on the image loader's thread, which reads no settings. What it refused it
// keeps, for the one who set it to report.
class CMarkedReadJudge : public IReadJudge {
public:
    // Takes the layout now (the main thread).
    explicit CMarkedReadJudge(int charset);
    bool mayOpen(const std::string &name, int charset) override;
    bool mayRead(const std::string &name, int charset, const std::string &openedRealPath) override;
    // The names refused since the last call, each once, in the order they were refused.
    std::vector<std::string> takeRefused();

private:
    bool judged(bool may, const std::string &name);

    const SaveFolderGeometry geometry;
    std::mutex refusedMutex;
    std::vector<std::string> refused;
};

} // namespace trust
} // namespace veltane
