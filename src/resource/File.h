// The file interface every read of game data goes through: a buffered C stream that remembers
// the name it was opened with and the character-set code that decides how that name reaches
// the operating system. Archive entries derive from it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace veltane {

class CFile {
public:
    CFile();
    virtual ~CFile();

    // A new object of the same class with the process-wide charset code; with copy it also
    // takes the charset, the open stream (shared: closing one object leaves the other's
    // stream open), the name and the path of this one.
    virtual std::shared_ptr<CFile> clone(bool copy);
    virtual int getCharset() const;
    virtual void setCharset(int code);
    // Opens an existing regular file for reading; closes an open one first. The name is an
    // engine path (relative names resolve against the game data folder). True on failure, and
    // when the read judge in force (IReadJudge::current) refuses the name before the open or
    // what the open found: it is closed again, and nothing of it is read.
    virtual bool open(const std::string &name);
    // Reads up to count bytes; returns the number read (0 when nothing is open).
    virtual uint32_t read(void *buffer, uint32_t count);
    // whence 0: from the start, 1: from the position, 2: from the end. 0 on success, -1 when
    // nothing is open or the seek fails.
    virtual int seek(int64_t offset, int whence);
    // The position, or -1.
    virtual int64_t tell();
    // The size in bytes, or -1 when nothing is open.
    virtual int64_t getSize();
    // 0 on success, -1 when nothing is open; empties name and path.
    virtual int close();
    virtual std::string getName() const;
    virtual std::string getPath() const;
    // Where what is open really lies (an OS path with every link resolved: the loose file, or
    // the archive an entry is read from), or "" when nothing is open or it cannot be told.
    virtual std::string getOpenRealPath() const;

protected:
    // The open without the read judge: for the files the file layer reads for itself (an
    // archive's index), which it judges by what it hands out.
    bool openUnjudged(const std::string &name);
    // Copies the charset, stream, name and path of this object into target.
    void copyFileStateTo(CFile &target) const;
    // An open C stream, closed when the last object sharing it lets go.
    struct CStreamHandle {
        explicit CStreamHandle(FILE *file) : file(file) {}
        ~CStreamHandle();
        CStreamHandle(const CStreamHandle &) = delete;
        CStreamHandle &operator=(const CStreamHandle &) = delete;
        FILE *file;
    };

    bool isOpen() const { return stream != nullptr; }
    FILE *getStream() const { return stream ? stream->file : nullptr; }

    int charset;
    std::shared_ptr<CStreamHandle> stream;
    std::string name;
    std::string path;
};

std::shared_ptr<CFile> makeFile();

// Hands out file objects to loaders that do not name a class.
class CFileFactory {
public:
    virtual ~CFileFactory();
    // The base makes a plain CFile.
    virtual std::shared_ptr<CFile> create();
};

} // namespace veltane
