// Fuzzes restoring a game state: an object stream from a slot save is handed to the
// interpreter's restore, which resets the engine, reads every field (marking what a foreign
// save brings), repairs the script positions and replays the recorded tags. The first byte
// says how:
// - bit 6 clear: the rest is a stream restored as foreign, its layout picked by the byte's
//   value modulo 3 (0 key index at the end, 1 inline keys, 2 untagged) and bit 7 telling an
//   older file;
// - bit 6 set: the player's own save. The rest is a stream wrapped into a slot container (of
//   version 1002 when bit 7 is set), or a whole container when it begins with "BOW"; either is
//   signed with the fuzzer's key and loaded as a load reads a file.
// An input that itself begins with "BOW" is a whole save file, loaded as it is: signed with the
// fuzzer's key it is the player's own, otherwise foreign.
//
// Whatever a restore replays runs in an engine whose acts outside the game are stand-ins
// (FuzzEngine.h), and every question of the engine is answered yes. The player's own save may
// reach them; a foreign one may not: what it brings runs marked, and a marked block acts inside
// the game alone. So the run aborts (and the fuzzer reports the input) when a foreign input
// reaches any act outside the game: a file copied or deleted, a program or document opened, a
// native call, a connection, the debug server or channel, the clipboard. The fuzz game's own
// scripts do none of these. The seeds named foreign_outside_* bring such acts in every road
// (waiting blocks and the game's Lua): with the engine's check of marked blocks taken out,
// each aborts the run. The seed foreign_lua_doors has the game's Lua read, walk and call Lua's
// doors (and load a binary chunk) for it: with the doors' flags taken out, it aborts the run;
// own_lua_doors does the same as the player's own save, which reaches the stand-ins.
//
// One interpreter serves every input: making one takes as long as a hundred restores, and each
// restore begins with a reset anyway. What the player's own saves leave in it (a debug server,
// Lua's state) outlives the reset, so a foreign input that reaches an act there runs once more
// on a new interpreter before it counts (FuzzEngine.h, runInput). Two of the fuzzer's defaults
// do not suit one interpreter, and are changed unless the command line sets them
// (LLVMFuzzerInitialize below).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzEngine.h"
#include "SaveKey.h"
#include "platform/Clock.h"
#include "resource/Memory.h"
#include "resource/Serializer.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

using namespace veltane;

namespace {

CVeltane &interpreter() {
    return fuzzengine::interpreter(
        [](CVeltane &made) { made.saveData->trust().useInstallationKey(&fuzzInstallationKey()); });
}

// Signs a container as this installation signs the player's saves. True on failure.
bool signAsOwn(std::vector<uint8_t> &container) {
    return trust::signSaveBytes(container, fuzzInstallationKey(), fuzzSignedFor(SAVE_KIND_STATE));
}

// The bytes of a slot container holding the stream, of the given version; empty on failure.
std::vector<uint8_t> wrapStream(const uint8_t *stream, size_t size, uint32_t version) {
    std::vector<uint8_t> container;
    if (encodeSaveContainer(SAVE_KIND_STATE, stream, size, container))
        return {};
    for (int i = 0; i < 4; ++i)
        container[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    return container;
}

// A restored game runs on: two frames of it, so that what a restored block starts and the
// next frame carries out (the debug server's listening, a request's connection) happens while
// the input that brought it runs, and is judged by that input's trust.
void runFrames(CVeltane &veltane) {
    for (int frame = 0; frame < 2; ++frame) {
        platform::setTestTimeMs(platform::getTimeMs() + 16);
        veltane.update(platform::getTimeMs());
    }
}

} // namespace

// The fuzzer's defaults changed for this target, unless the command line names them:
// - per-input leak checks off: what a restore made stays in the interpreter until the next
//   restore, so memory in use after an input differs from before it without any leak; the
//   fuzzer took each such input for a possible leak, ran it again and scanned the whole heap,
//   which took most of the time. LeakSanitizer still checks the whole run at exit.
// - the plain schedule instead of the entropic one: its bookkeeping grows with the features an
//   input touches, and every input here passes through the interpreter's whole reset, tens of
//   thousands of them; it took half of what was left.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    static char noLeakChecks[] = "-detect_leaks=0";
    static char plainSchedule[] = "-entropic=0";
    static std::vector<char *> arguments(*argv, *argv + *argc);
    for (char *flag : {noLeakChecks, plainSchedule}) {
        const size_t nameLength = static_cast<size_t>(std::strchr(flag, '=') + 1 - flag);
        bool given = false;
        for (int i = 1; i < *argc; ++i)
            given = given || std::strncmp((*argv)[i], flag, nameLength) == 0;
        if (!given)
            arguments.push_back(flag);
    }
    *argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    interpreter();
    using fuzzengine::Trust;
    if (hasSaveContainerMark(data, size)) {
        const std::vector<uint8_t> file(data, data + size);
        // Judged apart from the engine's own judgement, which is what the check watches.
        const bool own = isSaveContainerSignedBy(data, size, fuzzInstallationKey(), fuzzSignedFor(SAVE_KIND_STATE));
        fuzzengine::runInput(own ? Trust::Own : Trust::Untrusted, [&file](CVeltane &veltane) {
            veltane.saveData->loadContainer("slot.dat", file);
            runFrames(veltane);
        });
        return 0;
    }
    const uint32_t version = (data[0] & 0x80) != 0 ? 1002 : SAVE_VERSION;
    if ((data[0] & 0x40) != 0) {
        std::vector<uint8_t> file = hasSaveContainerMark(data + 1, size - 1)
                                        ? std::vector<uint8_t>(data + 1, data + size)
                                        : wrapStream(data + 1, size - 1, version);
        if (file.empty() || signAsOwn(file))
            return 0;
        fuzzengine::runInput(Trust::Own, [&file](CVeltane &veltane) {
            veltane.saveData->loadContainer("slot.dat", file);
            runFrames(veltane);
        });
        return 0;
    }
    const int layout = data[0] % 3;
    fuzzengine::runInput(Trust::Untrusted, [&](CVeltane &veltane) {
        CSerializer reader;
        reader.setUntagged(layout == 2);
        reader.attach(layout == 1 ? 1 : 0, makeMemoryFromBytes(data + 1, static_cast<int32_t>(size - 1)));
        veltane.saveData->restoreState(reader, version, true);
        runFrames(veltane);
    });
    return 0;
}
