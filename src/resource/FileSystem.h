// File-system operations on engine paths ('\' separators, engine encoding). Every function
// takes the character-set code of the path as its last argument.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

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

// Writes size bytes as the file at path so that a failure, a crash or a power cut leaves the
// old file or the new one, never a torn one: the bytes go to path + ".tmp" (folders on the way
// are created), which is flushed to the disk and then renamed over path. True on failure
// (the old file is kept and the temporary one removed).
bool writeFileReplacing(const std::string &path, const void *data, size_t size, int charset);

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
