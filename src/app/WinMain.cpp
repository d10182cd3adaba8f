// Process start-up and shutdown.
#include "app/WinMain.h"

#include "app/Startup.h"
#include "app/SystemIni.h"
#include "display/TweenRegistry.h"
#include "platform/Charset.h"
#include "platform/InstallationKey.h"
#include "platform/MessageBox.h"
#include "platform/OsPath.h"
#include "platform/PlatformLog.h"
#include "platform/PlatformServices.h"
#include "platform/SdlWindowBackend.h"
#include "resource/DynamicVariables.h"
#include "resource/File.h"
#include "resource/FileSystem.h"
#include "resource/PackFile.h"
#include "resource/QueuedLog.h"
#include "resource/StringFunctions.h"
#include "stage/Stage.h"
#include "text/DialogBoxPainter.h"
#include "trust/GamePaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace veltane {

namespace {

// The special folder that stands for every CSIDL: the XDG data home.
constexpr int32_t CSIDL_LOCAL_APPDATA = 0x1C;

// Whether an engine path opens as a plain file.
bool opensAsFile(const std::string &path) {
    std::shared_ptr<CFile> file = makeFile();
    if (file->open(path))
        return false;
    file->close();
    return true;
}

// Whether the archive at an engine path can be read (nothing wrong with its index).
bool isUsableArchive(const std::string &path) {
    CPackFile archive;
    return archive.checkArchive(path).empty();
}

bool existsOnDisk(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::u8path(path), ignored);
}

bool isFolderOnDisk(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::is_directory(std::filesystem::u8path(platform::toForwardSlashes(path, 2)),
                                         ignored);
}

std::string workingFolder() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored).u8string();
}

// An OS path (UTF-8) as an engine path under Shift_JIS. A path with characters that Shift_JIS
// lacks (accented letters in a folder name, say) cannot be written so: it is then named
// relative to the game folder, against which the engine resolves relative paths, so the game
// still finds its archive, loose files and save folder.
std::string toShiftJisPath(const std::string &utf8Path) {
    std::string converted;
    if (platform::convertTextChecked(utf8Path, platform::Encoding::Utf8, platform::Encoding::ShiftJIS,
                                     converted))
        return converted;
    const std::string base = platform::getGameDataFolder();
    if (!base.empty()) {
        std::string relative = std::filesystem::u8path(platform::toForwardSlashes(utf8Path, 2))
                                   .lexically_relative(std::filesystem::u8path(base))
                                   .u8string();
        std::string convertedRelative;
        if (!relative.empty() &&
            platform::convertTextChecked(relative, platform::Encoding::Utf8, platform::Encoding::ShiftJIS,
                                         convertedRelative))
            return convertedRelative;
    }
    return converted;
}

// The engine's own boxes for the life of the engine: its fonts draw them (SDL's X11 box shows
// Japanese only with X core fonts of the language, which few desktops still have). Their face is
// the engine's choice, never the game's default face: a foreign state restores that face, and a
// marked block may set it.
class CDialogBoxPainterInstall {
public:
    CDialogBoxPainterInstall() { platform::setDialogBoxPainter(std::make_shared<CDialogBoxPainter>()); }
    ~CDialogBoxPainterInstall() { platform::setDialogBoxPainter(nullptr); }
};

// Nothing of the window, the libraries or the tweens exists yet.
int earlyExit() {
    CDynamicVariables::destroyInstance();
    return 0;
}

} // namespace

int WinMain(const std::string &commandLine, int32_t showCommand, const EngineHooks &hooks) {
    CDialogBoxPainterInstall boxPainter;
    CommandLineMap arguments;
    ParseCommandLine(commandLine, arguments, existsOnDisk);
    CDynamicVariables &variables = CDynamicVariables::instance();
    variables.setStringMap("ApplicationArguments", arguments);

    setCharsetCode(2);

    std::string executablePath = hooks.modulePath.empty() ? getModulePath() : hooks.modulePath;
    std::string currentFolder = hooks.currentFolder.empty() ? workingFolder() : hooks.currentFolder;
    PackChoice pack = choosePack(executablePath, arguments, currentFolder, opensAsFile, isFolderOnDisk);
    if (!pack.missingGame.empty()) {
        platform::showMessageBox(platform::NullWindow, makeMissingGameText(pack.missingGame),
                                 startupErrorCaption, platform::MB_ICONERROR);
        CDynamicVariables::destroyInstance();
        return 1;
    }
    // Loose files and relative names resolve against the game folder; the working directory
    // stays as it is.
    setCurrentDirectory(pack.gameFolder, 2);
    setRootPackPath(pack.rootPackPath);

    LoadSystemIni();
    if (hooks.adjustSettings)
        hooks.adjustSettings(variables);
    int charset = getCharsetCode();

    if (charset != 2) {
        executablePath = toShiftJisPath(executablePath);
        pack.gameFolder = toShiftJisPath(pack.gameFolder);
        pack.rootPackPath = toShiftJisPath(pack.rootPackPath);
        setRootPackPath(pack.rootPackPath);
    }

    std::string dataHome = getSpecialFolderPath(CSIDL_LOCAL_APPDATA);
    if (charset != 2)
        dataHome = toShiftJisPath(dataHome);
    SaveFolderChoice saveFolder =
        chooseSaveFolder(pack.gameFolder, variables.getString("ini.SavePath"),
                         variables.getInt("ini.SavePathCSIDL"), variables.getBool("ini.NoSave"), dataHome);

    // The installation key must never lie among the saves: refused before anything is made.
    const std::string keyFolder = platform::getEngineDataFolder();
    const std::string saveFolderPath = platform::toOsPath(saveFolder.path, charset);
    if (trust::saveFolderHoldsKeyFolder(saveFolderPath, keyFolder)) {
        const std::string text = makeSaveFolderHoldsKeyText(saveFolderPath, keyFolder);
        platform::showMessageBox(platform::NullWindow, text, startupErrorCaption, platform::MB_ICONERROR);
        CDynamicVariables::destroyInstance();
        return 1;
    }

    std::string instanceName = variables.getString("ini.PreventMultipleProcess");
    if (!instanceName.empty()) {
        const std::string saveFolderOnDisk = platform::toOsPath(saveFolder.path, charset);
        const std::string lockFolder = singleInstanceLockFolder(saveFolderOnDisk);
        // Without a runtime folder the lock lives in the save folder, which does not exist yet
        // on a game's first run; start-up makes it a little earlier than usual then.
        if (lockFolder == saveFolderOnDisk && saveFolder.createFolder)
            createDirectories(saveFolder.path, charset);
        const InstanceLock lock = acquireSingleInstanceLock(lockFolder, instanceName);
        if (lock == InstanceLock::AlreadyRunning) {
            std::fprintf(stderr, "veltane: another instance of this game is already running; exiting\n");
            return earlyExit();
        }
        if (lock == InstanceLock::Unavailable)
            std::fprintf(stderr,
                         "veltane: cannot take the single-instance lock in %s (%s); starting anyway\n",
                         lockFolder.c_str(), std::strerror(errno));
    }

    variables.setString("ApplicationPath", executablePath);
    variables.setString("GameDataPath", pack.gameFolder);

    if (variables.getBool("ini.ScreenSaver")) {
        if (arguments.count("p") || arguments.count("P"))
            return earlyExit();
        if (!arguments.count("s") && !arguments.count("S")) {
            platform::showMessageBox(
                platform::NullWindow,
                platform::engineToUtf8(variables.getString("ini.ScreenSaverTitle"), charset), "",
                platform::MB_OK);
            return earlyExit();
        }
    }

    // Only folders are made: a file of the player's that happens to be named like a probe
    // must never be truncated or deleted.
    if (saveFolder.createFolder)
        createDirectories(saveFolder.path, charset);
    variables.setString("SaveDataPath", saveFolder.path);

    uint32_t style =
        chooseWindowStyle(variables.getBool("ini.Frameless"), variables.getBool("ini.Resizable"));

    // What the window system reports goes to the engine's log.
    platform::setLogSink(queueLogLine);
    // The window is made once: for OpenGL from the start when the stage will try the GPU
    // renderer.
    platform::setOpenGLWindows(wantsGpuRenderer());
    int exitCode = 0;
    auto window =
        std::make_unique<CMainWindow>(hooks.makeInterpreter ? hooks.makeInterpreter : makeGameInterpreter);
    const bool windowFailed = window->create(CWindow::CENTERED, CWindow::CENTERED,
                                             variables.getInt("ini.Width"), variables.getInt("ini.Height"),
                                             "Veltane", "", style, showCommand, platform::NullWindow);
    platform::setOpenGLWindows(false);
    if (!windowFailed) {
        if (hooks.runLoop)
            hooks.runLoop(*window);
        else
            window->run();
    } else if (window->getHandle() == platform::NullWindow) {
        platform::showMessageBox(platform::NullWindow, windowFailureText, startupErrorCaption,
                                 platform::MB_ICONERROR);
        exitCode = 1;
    } else {
        std::string text = makeBootFailureText(
            pack.rootPackPath, variables.getString("GameDataPath"), variables.getString("SaveDataPath"),
            variables.getString("ini.Boot"), charset, opensAsFile, isUsableArchive);
        platform::showMessageBox(platform::NullWindow, text, startupErrorCaption, platform::MB_ICONERROR);
        exitCode = 1;
    }

    window.reset();
    platform::setLogSink(nullptr);
    CDynamicVariables::destroyInstance();
    freeNativeLibraries();
    deleteAllTweens();
    return exitCode;
}

} // namespace veltane
