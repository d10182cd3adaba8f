// The intro and loop pairing shared by the sound sources.
#include "media/Sound.h"

#include "resource/File.h"
#include "resource/FileName.h"

namespace veltane {

std::string getLoopPartName(const std::string &name) {
    CFileName fileName(name);
    const std::string stem = fileName.getPathWithoutExtension();
    // For example, "bgm/theme_a.ogg" has the stem "bgm/theme_a", which gives "bgm/theme_b.ogg". A
    // stem shorter than two characters, or one that does not end in "_a", gives "".
    if (stem.size() < 2 || stem.compare(stem.size() - 2, 2, "_a") != 0)
        return std::string();
    return stem.substr(0, stem.size() - 2) + "_b." + fileName.getExtension();
}

std::shared_ptr<ISound> openLoopPart(CFile &file, const std::function<std::shared_ptr<ISound>()> &makeSound) {
    const std::string loopName = getLoopPartName(file.getName());
    if (loopName.empty())
        return nullptr;
    // The loop part is opened on its own file object, so the intro's file stays on its own data.
    // As with open, a true result means failure.
    std::shared_ptr<CFile> loopFile = file.clone(false);
    if (!loopFile || loopFile->open(loopName))
        return nullptr;
    std::shared_ptr<ISound> loop = makeSound();
    // Once opened, the loop sound holds loopFile. If open fails, both are released on return.
    if (loop->open(loopFile))
        return nullptr;
    return loop;
}

} // namespace veltane
