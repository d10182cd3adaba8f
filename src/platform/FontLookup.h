// Installed fonts by family name, through fontconfig. Games name the faces of the system they
// were made on ("ＭＳ ゴシック", "Tahoma"); those names are aliases here that stand for installed
// families (IPAGothic by default). Strings are UTF-8.
#pragma once
#include <string>
#include <vector>

namespace veltane {

// Starts fontconfig once per process and has its caches released when the process ends (so
// that leak checkers see none of them). False when fontconfig cannot start.
bool startFontconfig();

// The face names that stand for installed families, so that a font open accepts them.
const std::vector<std::string> &getFontAliasNames();

struct SystemFontFile {
    std::string path;   // the font file (an OS path)
    int index = 0;      // the face in a collection file
    std::string family; // the installed family that was found
};

// Finds the file of an installed family, or of the first installed family an alias stands
// for (a family of the alias's own name wins). fontconfig answers every query with some font;
// only an answer whose family is the one asked for (letter case aside) counts. The file may
// lack the weight or slant asked for (callers synthesise them). Results are kept for the life
// of the process. True when nothing fits.
bool findSystemFontFile(const std::string &family, bool bold, bool italic, SystemFontFile &out);

// The installed family that draws the engine's own Japanese text (its boxes): IPAGothic when it
// is installed, else fontconfig's best scalable face for Japanese. Empty when no installed face
// covers Japanese. Found once for the life of the process.
std::string findJapaneseFamily();

} // namespace veltane
