// Creating WAVE sources.
#include "media/WaveLoader.h"

#include "media/Wave.h"

namespace veltane {

void CWaveLoader::getExtensions(std::vector<std::string> &extensions) {
    // Both spellings are listed after clearing.
    extensions.clear();
    extensions.push_back("wav");
    extensions.push_back("WAV");
}

bool CWaveLoader::create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) {
    sound = std::make_shared<CWave>();
    // A file that fails to open leaves sound null and returns true.
    if (sound->open(std::move(file))) {
        sound.reset();
        return true;
    }
    return false;
}

} // namespace veltane
