// Creating Ogg Vorbis sources.
#include "media/VorbisLoader.h"

#include "media/Vorbis.h"

namespace veltane {

void CVorbisLoader::getExtensions(std::vector<std::string> &extensions) {
    // The list is cleared first, so it holds only the two spellings.
    extensions.clear();
    extensions.push_back("ogg");
    extensions.push_back("OGG");
}

bool CVorbisLoader::create(std::shared_ptr<ISound> &sound, std::shared_ptr<CFile> file) {
    sound = std::make_shared<CVorbis>();
    // When opening fails, sound is reset and the function returns true, so the caller never holds
    // a half-opened source.
    if (sound->open(std::move(file))) {
        sound.reset();
        return true;
    }
    return false;
}

} // namespace veltane
