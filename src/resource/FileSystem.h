// File-system operations on engine paths ('\' separators, engine encoding). Every function
// takes the character-set code of the path as its last argument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/ReplacingFile.h"

namespace veltane {

// Makes the folder the one relative paths resolve against. The process's working directory
// never changes (the loader thread opens files at the same time): this sets the game data
// folder of the OS-path layer instead. Returns true on failure (no such folder), leaving the
// folder as it was.
bool setCurrentDirectory(const std::string &path, int charset);

// Creates every folder on the way ('/' and '\' both separate; a Shift_JIS trail byte 0x5C
// does not), passing over folders that exist or cannot be made, then creates the file itself
// ("wb"). With out given, the open stream is handed over (the caller closes it); otherwise the
// file is closed at once. Returns true on failure, also when only the folders could be made.
bool createFileWithDirectories(const std::string &path, FILE **out, int charset);

// Writes a file whole or not at all. The folders on the way are made; write fills a new
// temporary file beside path (true from write means it failed); the temporary is flushed to
// the disk and renamed over path, and the folder is flushed too. So a crash or a power cut
// leaves the old file or the new one, never a part of either. Returns true on failure (write
// failed, or a write, flush or rename did): path is then as it was and no temporary is left.
// A link is followed and the file it names replaced; a device or a pipe at path is written
// directly (it cannot be replaced). Temporary files that earlier writes of the same name left
// in that folder are removed first (see platform::CReplacingFile). The file keeps the
// permission bits of the one it replaces; a new one gets read and write as the umask allows.
// permissions, when not negative, are the bits to give it instead, as far as the umask
// allows a new file.
bool writeFileReplacing(const std::string &path, const std::function<bool(FILE *file)> &write, int charset,
                        int32_t permissions = -1);

// The same for a block of bytes: writes size bytes from data as the file at path.
bool writeFileReplacing(const std::string &path, const void *data, size_t size, int charset);

// Makes the folders on the way to path, then opens a file that replaces whatever is at path
// (a link included, not followed) when committed: the stream writes a new locked temporary
// file beside it. nullptr on failure.
std::unique_ptr<platform::CReplacingFile> createReplacingFile(const std::string &path, int charset);

// Makes the folder exist with every folder on the way ('/' and '\' both separate; a Shift_JIS
// trail byte 0x5C does not). Creates no file. Returns true when the folder does not exist
// afterwards.
bool createDirectories(const std::string &path, int charset);

// Deletes a file. 0 on success, -1 on failure.
int removeFile(const std::string &path, int charset);

// The modification time of a file in seconds since 1970 (0 when it cannot be read). When out
// is given it receives the local-time fields (day of year and daylight flag 0).
int64_t getFileModifiedTime(const std::string &path, std::tm *out, int charset);

} // namespace veltane
