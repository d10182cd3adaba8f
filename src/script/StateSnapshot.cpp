// Snapshots of the whole game state in memory: one sequential object stream, written and
// read by the save data, serves Lua's saveToMemory and loadFromMemory and the end of a debug
// skip.
#include "resource/Memory.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

namespace veltane {

std::shared_ptr<CMemory> CVeltane::saveStateToMemory() {
    std::shared_ptr<CSerializer> writer = makeSerializer();
    writer->setUntagged(true);
    saveData->serializeState(*writer, true);
    return writer->finish();
}

void CVeltane::restoreStateFromMemory(std::shared_ptr<CMemory> block, bool foreign) {
    CSerializer reader;
    reader.load(std::move(block));
    reader.setUntagged(true);
    saveData->restoreState(reader, SAVE_VERSION, foreign);
}

} // namespace veltane
