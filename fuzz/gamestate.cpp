// Fuzzes restoring a game state: an object stream from a slot save is handed to the
// interpreter's restore, which resets the engine, reads every field (marking what a foreign
// save brings), repairs the script positions and replays the recorded tags. The first byte
// picks the layout (0 key index at the end, 1 inline keys, 2 untagged) and whether the stream
// counts as an older file; such a stream restores as foreign. An input that begins with "BOW"
// is a whole save file, read as a load reads it: signed with the fuzzer's key for its game it
// is the player's own, otherwise foreign, and the player agrees to load it.
//
// One interpreter serves every input: making one takes as long as a hundred restores, and each
// restore begins with a reset anyway. Two of the fuzzer's defaults do not suit that, and are
// changed unless the command line sets them (LLVMFuzzerInitialize below).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SaveKey.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/InputSampler.h"
#include "platform/MessageBox.h"
#include "platform/NullAudioDevice.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/Serializer.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

using namespace veltane;

namespace {

// Input that never changes: no keys, no pointer, no controller, no window in front.
class CIdleInput : public platform::IInputSampler {
public:
    bool isKeyDown(int) override { return false; }
    bool areMouseButtonsSwapped() override { return false; }
    bool getCursorClientPosition(platform::WindowId, int32_t &, int32_t &) override { return false; }
    bool getClientSize(platform::WindowId, int32_t &, int32_t &) override { return false; }
    platform::WindowId getForegroundWindow() override { return 0; }
    void warpCursor(platform::WindowId, int32_t, int32_t) override {}
    bool openController() override { return false; }
    void closeController() override {}
    bool readController(platform::ControllerState &) override { return false; }
    bool hasTouchDevice() override { return false; }
};

// One interpreter over a small game, made on the first input. The game's folder is a temporary
// one that goes as soon as the interpreter has read (and keeps) its boot script: a restore
// that looks for other files finds none, as in a game without them.
CVeltane &interpreter() {
    static std::unique_ptr<CVeltane> veltane = [] {
        char pattern[] = "/tmp/veltane-fuzz-XXXXXX";
        const char *folder = mkdtemp(pattern);
        if (!folder) {
            std::perror("fuzz_gamestate: no temporary folder");
            std::abort();
        }
        const std::string game = folder;
        if (FILE *file = std::fopen((game + "/main.iet").c_str(), "wb")) {
            std::fputs("[lyc id=bg file=none width=8 height=8 color=ff0000]\n[@]\n*sub\n[return]\n[stop]\n",
                       file);
            std::fclose(file);
        }
        setCharsetCode(CHARSET_UTF8);
        platform::setGameDataFolder(game);
        platform::setTestTimeMs(1000);
        platform::setAudioDevice(std::make_shared<platform::CNullAudioDevice>());
        static CIdleInput idle;
        platform::setInputSampler(&idle);
        CDynamicVariables::instance().setString("ini.Boot", "main.iet");
        // A small screen: every reset makes the screen's layers anew, at this size.
        CDynamicVariables::instance().setInt("ini.Width", 64);
        CDynamicVariables::instance().setInt("ini.Height", 48);
        // Nothing the restore does may write below the game.
        CDynamicVariables::instance().setBool("ini.NoSave", true);
        // The game the seeds are signed for: saves in the player's data folder under this name.
        CDynamicVariables::instance().setString("ini.SavePath", fuzzGameIdentity());
        CDynamicVariables::instance().setInt("ini.SavePathCSIDL", 28);
        // Every foreign save is loaded, as a player who agrees: that is where its blocks go.
        platform::setQuestionHook([](const std::string &, const std::string &) { return true; });
        auto made = std::make_unique<CVeltane>(nullptr);
        made->saveData->useInstallationKey(&fuzzInstallationKey());
        made->initialize(false);
        std::error_code ignored;
        std::filesystem::remove_all(game, ignored);
        return made;
    }();
    return *veltane;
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
    CVeltane &veltane = interpreter();
    if (size >= 3 && data[0] == 'B' && data[1] == 'O' && data[2] == 'W') {
        veltane.saveData->loadContainer("slot.dat", std::vector<uint8_t>(data, data + size));
        platform::setTestTimeMs(platform::getTimeMs() + 16);
        veltane.update(platform::getTimeMs());
        return 0;
    }
    const int layout = data[0] % 3;
    const uint32_t version = (data[0] & 0x80) != 0 ? 1002 : SAVE_VERSION;
    CSerializer reader;
    reader.setUntagged(layout == 2);
    reader.attach(layout == 1 ? 1 : 0, makeMemoryFromBytes(data + 1, static_cast<int32_t>(size - 1)));
    veltane.saveData->restoreState(reader, version, true);
    // A restored game runs on: one frame of it.
    platform::setTestTimeMs(platform::getTimeMs() + 16);
    veltane.update(platform::getTimeMs());
    return 0;
}
