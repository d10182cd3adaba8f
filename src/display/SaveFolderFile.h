// Files that scenarios ask the engine to write below the save folder (layer saves and
// screenshots): the name rules, confinement to the folder, and a write that never leaves a
// half-written file behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace veltane {

// file with ".png" appended when its file part has no extension ("shot/a" -> "shot/a.png",
// "a.bmp" stays).
std::string withPngExtension(const std::string &file);

// The path of name below the folder "SaveDataPath" of the process-wide variables (the game
// data folder when that is empty), joined with a backslash. True, leaving path alone, when name could
// leave the folder (absolute paths, drive letters, ".." components with either separator).
bool resolveBelowSaveFolder(const std::string &name, std::string &path);

// True when writing path (as resolveBelowSaveFolder gives it) would reach a file outside the
// save folder: a link below the folder, the file itself or a folder on the way, leads out of
// it (or leads nowhere).
bool leavesSaveFolder(const std::string &path, int charset);

// Removes the temporary files that writes below the save folder left when their process
// ended in the middle (the saves themselves are whole: the old file or the new one).
void removeSaveFolderOrphans(int charset);

// Writes size bytes to name, relative to the folder "SaveDataPath" of the process-wide
// variables (the game data folder when that is empty), creating the folders on the way.
// The bytes go to a temporary file beside the target, which is flushed to the disk and
// replaces the target only after every byte was written (writeFileReplacing), so a crash or
// power cut leaves the old file or the new one. True on failure; names that could leave the folder (absolute
// paths, drive letters, ".." components with either separator) and targets that a link leads
// out of it (leavesSaveFolder) fail without touching anything.
bool writeFileBelowSaveFolder(const std::string &name, const uint8_t *data, size_t size, int charset);
// The same with the bytes written by write into the open temporary file (true from write means
// it failed, and the target is left as it was).
bool writeFileBelowSaveFolder(const std::string &name, const std::function<bool(FILE *file)> &write,
                              int charset);

class ISurface;

// Encodes the surface's pixels as PNG (zlib's default level) and writes them to
// withPngExtension(file) below the save folder under the process-wide character-set code.
// The surface must have addressable rows. True on failure (nothing encoded or written).
bool savePngBelowSaveFolder(const std::string &file, const std::shared_ptr<ISurface> &surface);

} // namespace veltane
