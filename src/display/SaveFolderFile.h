// Pictures that scenarios ask the engine to write below the save folder (layer saves and
// screenshots), encoded as PNG and written as resource/SaveFolder.h writes every file there.
#pragma once

#include <memory>
#include <string>

#include "resource/SaveFolder.h"

namespace veltane {

class ISurface;
namespace trust {
class CSaveTrust;
}

// Encodes the surface's pixels as PNG (zlib's default level) and writes them to
// withPngExtension(file) below the save folder under the process-wide character-set code.
// The surface must have addressable rows. The encoded bytes are asked of the trust first
// (trust::CSaveTrust::mayWriteBytes: a marked block's picture counts what it leaves on disk),
// then what stands in the way is set aside (CSaveTrust::makeWayFor) and a foreign file the
// player declined under that name is kept beside (CSaveTrust::keepDeclinedFileBeside).
// True on failure (nothing written), with the reason in refusal when it is given (Failed when
// the picture could not be encoded, its bytes were refused, or what stands in its way could not
// be moved).
bool savePngBelowSaveFolder(const std::string &file, const std::shared_ptr<ISurface> &surface,
                            trust::CSaveTrust &trust, SaveFolderRefusal *refusal = nullptr);

} // namespace veltane
