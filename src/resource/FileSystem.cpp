// File-system operations on engine paths.
#include "resource/FileSystem.h"

#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/ReplacingFile.h"

namespace veltane {

bool setCurrentDirectory(const std::string &path, int charset) {
    std::string osPath = platform::toOsPath(path, charset);
    if (osPath.empty()) return true;
    if (!platform::isDirectory(osPath)) return true;
    platform::setGameDataFolder(osPath);
    return false;
}

namespace {

// The path with '\\' separators, after making every folder on the way to its last component.
std::string makeFoldersOnTheWay(const std::string &path, int charset) {
    std::string enginePath = path;
    for (char &c : enginePath)
        if (c == '/') c = '\\';
    size_t i = 0;
    while (i < enginePath.size()) {
        size_t n = characterLengthAt(enginePath.data(), enginePath.size(), i, charset);
        if (n == 1 && enginePath[i] == '\\' && i > 0)
            platform::makeDirectory(platform::toOsPath(enginePath.substr(0, i), charset));
        i += n;
    }
    return enginePath;
}

} // namespace

bool createFileWithDirectories(const std::string &path, FILE **out, int charset) {
    const std::string enginePath = makeFoldersOnTheWay(path, charset);
    FILE *file = platform::createFileForWriting(platform::toOsPath(enginePath, charset));
    if (!file) return true;
    if (out)
        *out = file;
    else
        std::fclose(file);
    return false;
}

namespace {

std::unique_ptr<platform::CReplacingFile> openReplacing(const std::string &osPath, uint32_t flags) {
    // The name after the last '/' (npos + 1 is 0: a bare name), in its folder.
    const std::string name = osPath.substr(osPath.find_last_of('/') + 1);
    platform::WriteRefusal refusal;
    return platform::CReplacingFile::open(platform::parentFolder(osPath), name, flags, refusal);
}

} // namespace

bool writeFileReplacing(const std::string &path, const std::function<bool(FILE *file)> &write, int charset,
                        int32_t permissions) {
    const std::string enginePath = makeFoldersOnTheWay(path, charset);
    // A link is followed here, where the caller chose the place; a device or a pipe is
    // written as it is (a rename would put a file in its place), a folder does not open.
    std::unique_ptr<platform::CReplacingFile> file =
        openReplacing(platform::resolveWriteTarget(platform::toOsPath(enginePath, charset)),
                      platform::CReplacingFile::kWriteSpecialInPlace);
    if (!file)
        return true;
    // A device or a pipe written in place keeps the mode it has.
    if (permissions >= 0)
        file->setPermissions(static_cast<uint32_t>(permissions));
    if (write(file->getStream()))
        return true;
    return file->commit();
}

std::unique_ptr<platform::CReplacingFile> createReplacingFile(const std::string &path, int charset) {
    const std::string enginePath = makeFoldersOnTheWay(path, charset);
    return openReplacing(platform::toOsPath(enginePath, charset), 0);
}

bool writeFileReplacing(const std::string &path, const void *data, size_t size, int charset) {
    return writeFileReplacing(
        path, [&](FILE *file) { return size != 0 && std::fwrite(data, 1, size, file) != size; }, charset);
}

bool createDirectories(const std::string &path, int charset) {
    const std::string enginePath = makeFoldersOnTheWay(path, charset);
    std::string osPath = platform::toOsPath(enginePath, charset);
    platform::makeDirectory(osPath);
    return !platform::isDirectory(osPath);
}

int removeFile(const std::string &path, int charset) {
    return platform::removeFile(platform::toOsPath(path, charset));
}

int64_t getFileModifiedTime(const std::string &path, std::tm *out, int charset) {
    int64_t seconds = 0;
    if (platform::getFileModifiedSeconds(platform::toOsPath(path, charset), seconds)) return 0;
    std::tm fields{};
    if (!platform::toLocalTime(seconds, fields)) return 0;
    fields.tm_yday = 0;
    fields.tm_isdst = 0;
    if (out) *out = fields;
    // The time as the file system keeps it: converting the fields back with the daylight flag
    // cleared would be an hour off in summer.
    return seconds;
}

} // namespace veltane
