// Font-cache files: the process-wide glyph table written to a folder and read back, so that a
// game can ship the characters it has drawn and skip rasterising them again. The set is one
// PNG per atlas page ("0.png", "1.png", ...) and "index.dat", an object stream listing every
// cached character with its key, page number and placement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/MarkedDecode.h"

namespace veltane {

class CFile;
class IGraphicsRenderer;
class IImageLoader;

// The most pages and the largest "index.dat" a load reads.
constexpr uint32_t kMaxFontCachePages = 1024;
constexpr int64_t kMaxFontCacheIndexBytes = 64ll * 1024 * 1024;

// Writes every page of the glyph table and "index.dat" into directory (which ends with a path
// separator, "_font_cache/"), creating missing folders; each file replaces the old one whole
// (see writeFileReplacing). A file that cannot be written is skipped. True when some file
// could not be written.
bool saveFontCache(const std::string &directory, int charset);

// Reads the pages "0.png", "1.png", ... (up to the first that does not open or decode) through
// file, into surfaces of renderer decoded by imageLoader, then the entries of "index.dat" into
// the glyph table, replacing entries of the same key. Entries whose page did not load, or
// whose cell is not finite or not inside its page, are skipped; reading stops at the first
// incomplete entry. True when "index.dat" cannot be read (the table is then unchanged).
// With markedSpending the pages are marked work's: each is bounded and kept in the account while
// the table holds it (MarkedDecode.h); a refused page ends the pages as one that does not
// decode does, and is added to refused.
bool loadFontCache(const std::shared_ptr<CFile> &file, const std::shared_ptr<IGraphicsRenderer> &renderer,
                   const std::shared_ptr<IImageLoader> &imageLoader, const std::string &directory,
                   const std::shared_ptr<trust::CMarkedSpending> &markedSpending = nullptr,
                   std::vector<RefusedPicture> *refused = nullptr);

} // namespace veltane
