// A growable byte stream: appends into chunks that double in size and never move, flattens
// them into one CMemory when done, and reads back from one CMemory with a position.
#pragma once
#include "resource/Memory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace veltane {

class CBinaryStream {
public:
    explicit CBinaryStream(int32_t minimumChunkSize = 1024);
    virtual ~CBinaryStream();

    // Appends n bytes.
    void write(const void *data, uint32_t n);
    void writeBytes(const void *data, uint32_t n) { write(data, n); }

    // Copies n bytes at the position into destination and advances, only when the flat block
    // holds them all; otherwise nothing changes. Returns true when the bytes were read.
    bool read(void *destination, uint32_t n);

    // The written bytes as one block (kept as the flat block), or nullptr when nothing was
    // written. Writing may go on afterwards.
    std::shared_ptr<CMemory> getMemory();
    // Drops everything and reads from block, position 0.
    void setMemory(std::shared_ptr<CMemory> block);
    // Drops all chunks and the flat block.
    void clear();

    int32_t getPosition() const { return position; }
    void setPosition(int32_t newPosition) { position = newPosition; }
    // Bytes of the flat block from the position to its end (0 when outside it).
    uint32_t remaining() const;
    // Size of the flat block (0 when there is none).
    int32_t getFlatSize() const { return flat ? flat->getSize() : 0; }
    const std::shared_ptr<CMemory> &getFlatMemory() const { return flat; }

    const std::vector<std::shared_ptr<CMemory>> &getChunks() const { return chunks; }

private:
    std::vector<std::shared_ptr<CMemory>> chunks;
    std::shared_ptr<CMemory> flat;
    int32_t minimumChunkSize;
    int32_t position = 0;
    uint32_t usedInLast = 0;
    uint32_t freeInLast = 0;
};

} // namespace veltane
