// The loader of RIFF/WAVE files.
#pragma once
#include "media/SoundLoader.h"

namespace veltane {

class CWaveLoader : public ISoundLoader {
public:
    // "wav", "WAV".
    void getExtensions(std::vector<std::string> &extensions) override;
    bool create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) override;
};

} // namespace veltane
