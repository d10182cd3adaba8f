// The loader of Ogg Vorbis files.
#pragma once
#include "media/SoundLoader.h"

namespace veltane {

class CVorbisLoader : public ISoundLoader {
public:
    // "ogg", "OGG".
    void getExtensions(std::vector<std::string> &extensions) override;
    bool create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) override;
};

} // namespace veltane
