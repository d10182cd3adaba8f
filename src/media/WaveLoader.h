// RIFF wave decoder. Stand-in: registered by the interpreter, decodes nothing yet.
#pragma once
#include "media/SoundLoaders.h"

namespace veltane {

class CWaveLoader : public ISoundLoader {};

} // namespace veltane
