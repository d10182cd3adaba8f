// Ogg Vorbis decoder. Stand-in: registered by the interpreter, decodes nothing yet.
#pragma once
#include "media/SoundLoaders.h"

namespace veltane {

class CVorbisLoader : public ISoundLoader {};

} // namespace veltane
