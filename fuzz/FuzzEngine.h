// The interpreter the fuzz targets that need a whole engine share: one over a small game, made
// on first use, whose acts outside the game are stand-ins. What a fuzzed input brings may run
// any tag, so no file of the machine is copied or deleted, no connection is made, no program
// or document is opened and no native library is called; Lua's own doors to the machine
// (programs, files, libraries, sockets) are closed as well.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/InputSampler.h"
#include "platform/MessageBox.h"
#include "platform/NetConnection.h"
#include "platform/NetErrors.h"
#include "platform/NullAudioDevice.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "script/Veltane.h"
#include "trust/Question.h"
#include "SaveKey.h"

namespace veltane {
namespace fuzzengine {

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

// A connection to nowhere: no name resolves, so nothing is ever created or sent.
class CNoNetwork : public platform::INetConnection {
public:
    int32_t resolve(const std::string &, const std::string &) override {
        return platform::NET_HOST_NOT_FOUND;
    }
    bool hasAddresses() const override { return false; }
    void forgetAddresses() override {}
    int32_t create() override { return platform::NET_HOST_NOT_FOUND; }
    bool isCreated() const override { return false; }
    int32_t connect() override { return platform::NET_HOST_NOT_FOUND; }
    int32_t pollWritable(bool &writable) override {
        writable = false;
        return platform::NET_HOST_NOT_FOUND;
    }
    int32_t pendingError() override { return platform::NET_HOST_NOT_FOUND; }
    platform::TlsResult startTls(const std::string &) override { return platform::TlsResult::SetupFailed; }
    platform::TlsResult continueTls() override { return platform::TlsResult::SetupFailed; }
    int32_t send(const uint8_t *, size_t, size_t &sent) override {
        sent = 0;
        return platform::NET_HOST_NOT_FOUND;
    }
    int32_t receive(uint8_t *, size_t, size_t &received) override {
        received = 0;
        return platform::NET_HOST_NOT_FOUND;
    }
    void close() override {}
};

// Every act outside the game fails without doing anything; every question is answered yes,
// so that a foreign save is read as far as the player could let it be.
inline void installStandIns() {
    OutsideActions actions;
    actions.openWithShell = [](const std::string &, const std::string &, bool, bool, int32_t *) {
        return true;
    };
    actions.callDllFunction = [](const std::string &, const std::string &, const std::string &) {
        return std::string();
    };
    actions.copyFile = [](const std::string &, const std::string &) { return true; };
    actions.removeFile = [](const std::string &) { return -1; };
    setOutsideActions(std::move(actions));
    platform::setNetConnectionFactory([] { return std::make_unique<CNoNetwork>(); });
    trust::setQuestionHook([](const std::string &, const std::string &) { return true; });
}

// Lua's libraries reach the machine on their own: they go before any fuzzed input runs.
inline void closeLuaDoors(CVeltane &veltane) {
    if (!veltane.lua)
        return;
    const bool failed = veltane.lua->runString(
        "io = nil; package.loadlib = nil; package.cpath = ''; package.path = ''; "
        "package.loaders = { package.loaders[1] }; package.preload = {}; "
        "package.loaded.io = nil; package.loaded.socket = nil; package.loaded['socket.core'] = nil; "
        "socket = nil; dofile = nil; loadfile = nil; "
        "os.execute = nil; os.remove = nil; os.rename = nil; os.exit = nil; os.tmpname = nil;");
    if (failed) {
        std::fprintf(stderr, "fuzz: Lua's libraries could not be closed: %s\n",
                     veltane.lua->errorText.c_str());
        std::abort();
    }
}

// One interpreter over a small game, made on the first call. The game's folder is a temporary
// one that goes as soon as the interpreter has read (and keeps) its boot script: what looks
// for other files finds none, as in a game without them. setup is called with the interpreter
// once it is made, before it initializes.
template <typename Setup> CVeltane &interpreter(Setup setup) {
    static std::unique_ptr<CVeltane> veltane = [&setup] {
        installStandIns();
        char pattern[] = "/tmp/veltane-fuzz-XXXXXX";
        const char *folder = mkdtemp(pattern);
        if (!folder) {
            std::perror("fuzz: no temporary folder");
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
        // Nothing the engine does may write below the game.
        CDynamicVariables::instance().setBool("ini.NoSave", true);
        // The game the seeds are signed for: saves in the player's data folder under this name.
        CDynamicVariables::instance().setString("ini.SavePath", fuzzGameIdentity());
        CDynamicVariables::instance().setInt("ini.SavePathCSIDL", 28);
        auto made = std::make_unique<CVeltane>(nullptr);
        setup(*made);
        made->initialize(false);
        closeLuaDoors(*made);
        std::error_code ignored;
        std::filesystem::remove_all(game, ignored);
        return made;
    }();
    return *veltane;
}

} // namespace fuzzengine
} // namespace veltane
