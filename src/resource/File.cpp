// Plain files over the C library's buffered streams.
#include "resource/File.h"

#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "platform/RealPath.h"
#include "resource/ReadJudge.h"

namespace veltane {

// Closes only a stream that close() has not already closed: close() sets file to null after
// closing it itself.
CFile::CStreamHandle::~CStreamHandle() {
    if (file) std::fclose(file);
}

// Each new object starts with the process-wide charset code, which clone(false) passes on through
// makeFile.
CFile::CFile() : charset(getCharsetCode()) {}

CFile::~CFile() = default;

std::shared_ptr<CFile> CFile::clone(bool copy) {
    // makeFile builds a plain CFile, so a derived class that keeps this clone gets a base object
    // back; CPackFile overrides it.
    auto file = makeFile();
    if (copy) copyFileStateTo(*file);
    return file;
}

void CFile::copyFileStateTo(CFile &target) const {
    target.charset = charset;
    // The handle pointer is copied, so both objects own the same FILE and share its position: a
    // read through one moves the other.
    target.stream = stream;
    target.name = name;
    target.path = path;
}

int CFile::getCharset() const { return charset; }

void CFile::setCharset(int code) { charset = code; }

// The judge is asked twice: by name before any open, then with the real path the open reached, so
// a name that passes but leads somewhere refused still fails. A refusal before the open also
// closes a file already open, as a failed open would.
bool CFile::open(const std::string &newName) {
    if (!currentJudgeMayOpen(newName, charset)) {
        if (stream) CFile::close();
        return true;
    }
    if (openUnjudged(newName)) return true;
    // Judged by what the open found, and read from that same open stream.
    if (currentJudgeMayRead(newName, charset, getOpenRealPath())) return false;
    CFile::close();
    return true;
}

bool CFile::openUnjudged(const std::string &newName) {
    // Closing first means a failed open always leaves the object closed, with name and path empty.
    if (stream) CFile::close();
    // An empty name fails without reaching the platform.
    if (newName.empty()) return true;
    FILE *file = platform::openFileForReading(platform::toOsPath(newName, charset));
    if (!file) return true;
    stream = std::make_shared<CStreamHandle>(file);
    name = newName;
    // Both hold the engine name here; CPackFile sets path to the archive's path for entries.
    path = newName;
    return false;
}

std::string CFile::getOpenRealPath() const {
    // Asks the platform about the descriptor of the open stream rather than the name, so the
    // answer is what was really opened.
    return stream ? platform::realPathOfDescriptor(fileno(getStream())) : std::string();
}

uint32_t CFile::read(void *buffer, uint32_t count) {
    // A zero count returns before fread, so the stream is not touched.
    if (!stream || count == 0) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, count, getStream()));
}

int CFile::seek(int64_t offset, int whence) {
    if (!stream) return -1;
    // whence goes straight to fseeko, where SEEK_SET, SEEK_CUR and SEEK_END are 0, 1 and 2, as the
    // header lists them.
    return fseeko(getStream(), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

int64_t CFile::tell() {
    if (!stream) return -1;
    return static_cast<int64_t>(ftello(getStream()));
}

// Seeks to the end, reads the position and seeks back: at position 10 of a 500-byte file it seeks
// to 500, takes 500, returns to 10 and gives 500.
int64_t CFile::getSize() {
    if (!stream) return -1;
    int64_t position = CFile::tell();
    if (position < 0) return -1;
    if (fseeko(getStream(), 0, SEEK_END) != 0) return -1;
    int64_t size = CFile::tell();
    fseeko(getStream(), static_cast<off_t>(position), SEEK_SET);
    return size;
}

int CFile::close() {
    if (!stream) return -1;
    // The stream closes when its last owner lets go; a clone that shares it keeps reading.
    int result = 0;
    // A use count of 1 means no clone shares the handle, so the stream is closed here and file
    // cleared so the handle's destructor does not close it again. With a clone still holding it,
    // only this reference drops and 0 is returned.
    if (stream.use_count() == 1) {
        result = std::fclose(stream->file) == 0 ? 0 : -1;
        stream->file = nullptr;
    }
    stream.reset();
    // Emptied even when the stream lives on in a clone.
    name.clear();
    path.clear();
    return result;
}

std::string CFile::getName() const { return name; }

std::string CFile::getPath() const { return path; }

std::shared_ptr<CFile> makeFile() { return std::make_shared<CFile>(); }

CFileFactory::~CFileFactory() = default;

std::shared_ptr<CFile> CFileFactory::create() { return makeFile(); }

} // namespace veltane
