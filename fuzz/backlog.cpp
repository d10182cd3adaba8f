// Fuzz target: reading a saved back log (pages, their fonts and tags, the page-step tweens)
// from an object stream that may come from outside. The first byte picks the layout: 0
// indexed keys, 1 inline keys, 2 untagged. What was read is written and read again.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "resource/Serializer.h"
#include "save/SaveData.h"
#include "text/BackLog.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool registered = [] {
        registerSerializerExtension(std::make_shared<CSaveData::CTweenInfoSerializer>());
        return true;
    }();
    (void)registered;
    if (size < 1)
        return 0;
    const int layout = data[0] % 3;
    CSerializer reader;
    reader.setUntagged(layout == 2);
    reader.attach(layout == 1 ? 1 : 0, makeMemoryFromBytes(data + 1, static_cast<int32_t>(size - 1)));
    CBackLog backLog(nullptr, nullptr, CBackLog::CHost());
    backLog.deserialize(reader);
    const int32_t pages = backLog.getPageCount();
    if (backLog.getFontStacks().size() != static_cast<size_t>(pages) ||
        backLog.getBlockLists().size() != static_cast<size_t>(pages))
        __builtin_trap();
    for (int32_t i = 0; i < pages; ++i) {
        const CBackLog::CBox &box = backLog.getPages()[static_cast<size_t>(i)].box;
        if (!(box.maxX >= box.minX && box.maxY >= box.minY))
            __builtin_trap();
        (void)backLog.getPageAnnotation(i);
    }

    CSerializer writer;
    writer.setUntagged(layout == 2);
    writer.writeInt32(1, 2);
    writer.writeObject(backLog, 1);
    std::shared_ptr<CMemory> written = writer.finish();
    CSerializer again;
    again.setUntagged(layout == 2);
    again.load(written);
    int32_t mark = 0;
    again.readInt32(mark, 2);
    CBackLog copy(nullptr, nullptr, CBackLog::CHost());
    again.readObject(copy, 1);
    if (copy.getPageCount() != pages)
        __builtin_trap();
    return 0;
}
