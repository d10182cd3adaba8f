// A sound source: a file turned into interleaved little-endian PCM bytes for a sound player.
// Sources whose name ends in "_a" (before the extension) are the intro of a pair: reading
// runs on into the loop part named "_b" beside it, and from then on a rewind restarts only
// the loop part.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veltane {

class CFile;

class ISound {
public:
    virtual ~ISound() = default;
    // Reads the sound's header from the file, which the sound keeps. True on failure.
    virtual bool open(std::shared_ptr<CFile> file) = 0;
    // Takes what the sound needs from the file into memory (where the format gains by it).
    virtual void preload() = 0;
    // Fills up to count bytes (whole frames when count is whole frames) and returns how many
    // it wrote: fewer at the end of the sound, -1 when the sound has nothing to read from.
    virtual int32_t read(void *buffer, int32_t count) = 0;
    virtual void rewind() = 0;
    virtual uint32_t getSamplesPerSec() = 0;
    virtual uint16_t getBitsPerSample() = 0;
    virtual uint16_t getChannels() = 0;
    // PCM bytes of the sound itself, without its loop part.
    virtual int32_t getDataSize() = 0;
    // PCM bytes of the loop part, 0 without one.
    virtual int32_t getLoopDataSize() = 0;
};

// The name of the loop part of a sound named name: for a stem (the name before the last '.'
// of its file part) that ends in "_a", the stem without it, then "_b.", then the extension;
// "" when the name is no intro.
std::string getLoopPartName(const std::string &name);

// Opens the loop part of the sound that was opened on file, when there is one, on a clone of
// file as a new sound from makeSound; empty when there is none or it cannot be opened (a
// sound without its loop part plays on its own).
std::shared_ptr<ISound> openLoopPart(CFile &file, const std::function<std::shared_ptr<ISound>()> &makeSound);

} // namespace veltane
