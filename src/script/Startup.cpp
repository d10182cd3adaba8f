// Interpreter start-up and reset, the system variables, volumes, the text-encoding
// conversions of scenario text and the destructor.
#include <cstring>

#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "input/MultiTouch.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "net/ProcessCommunication.h"
#include "platform/Charset.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "text/FontProperty.h"
#include "text/LinkableTextLayer.h"
#include "window/GameWindow.h"

namespace veltane {

namespace {

const char kCopyright[] = "Veltane visual novel engine. All rights reserved by its authors.";

// Variables that describe other platforms; a save made elsewhere may have left them.
const char *const kForeignPlatformVariables[] = {
    "s.lp64",
    "s.windowsfeaturelevel",
    "s.llp64",
    "s.arm64ec",
    "s.iphonemodel",
    "s.iphoneversion",
    "s.iphonelanguage",
    "s.iphone64",
    "s.androidmodel",
    "s.androidversion",
    "s.versioncode",
    "s.versionname",
    "s.status.screendirection",
    "s.status.screendirectionprevious",
    "s.status.statusbar",
    "s.enterbuttonassign",
    "s.macosmodel",
    "s.macosversion",
};

} // namespace

CVeltane::~CVeltane() {
    if (window && touch)
        window->removeMessageHandler(touch.get());
    if (debugChannel) {
        // The tool gets the last frame's lines and everything still queued, "EXIT" last,
        // for as long as it answers within the bound.
        if (debugMode == 2 && !logBuffer.empty())
            debugChannel->send(logBuffer.c_str(), static_cast<uint32_t>(logBuffer.size() + 1));
        debugChannel->send("EXIT", 5);
        debugChannel->flush(kDebugChannelExitWaitMs);
    }
    // A slider's callback may keep the store alive after the interpreter.
    if (variables) {
        variables->onRefusedWrite = nullptr;
        variables->onWriteOverBound = nullptr;
    }
    // The members go in reverse order of declaration, as the compiler releases them.
}

bool CVeltane::initialize(bool keepGlobals) {
    CDynamicVariables &store = CDynamicVariables::instance();
    // 1.
    std::string bootScript = store.getString("ini.Boot");
    // 2. Modes.
    hideGlyph();
    setAutoMode(false, false);
    setLongPressEnabled(false);
    autoModeAllowed = false;
    setSkipAllowed(true);
    autoModeIndicators.clear();
    // 3-5.
    keyConfig = std::make_shared<CVeltaneKeyConfig>(input.get());
    deferredCalls.clear();
    macroFiles.assign(1, "macro.iet");
    readTrackingEnabled = true;
    alreadyReadShown = false;
    // 6. Execution position.
    caret = CCaret(bootScript, 0);
    callStack.clear();
    // Each call on the stack owns a local scope; abandoned with the stack, they would hide
    // the global variables of the same names from the new run.
    while (variables->localScopeCount() != 0)
        variables->popLocalScope();
    pendingHandlers.clear();
    // 7. Right click, hide, back log.
    rightClickRequested = 0;
    hideRequested = 0;
    backLogRequested = 0;
    rightClickAllowed = 0;
    rightClickFile = "rclick.iet";
    inRightClick = false;
    rightClickDepth = 0;
    autosaveMode = 0;
    debugSkipTarget = 0;
    // 8.
    debugMode = store.getInt("ini.DebugMode");
    debugLevel = store.getInt("ini.DebugLevel");
    // 9.
    autoModeStopByClick = 1;
    autoModeStopByStop = 1;
    autoModeSyncSounds.clear();
    avoidImage.clear();
    avoidImageMarked = false;
    currentMessageLayer.clear();
    messageLayerStack.clear();
    // 10. The stored face name is Shift_JIS.
    defaultFont = std::make_shared<CFontProperty>();
    if (scriptEncoding == 2) {
        defaultFont->face = platform::engineToUtf8(defaultFont->face, 0);
        defaultFont->rubyFace = defaultFont->face;
    }
    // The unnamed message layer and the back log's start with the default font.
    fontStacks.clear();
    fontStacks[""].push_back(*defaultFont);
    fontStacks["backlog"].push_back(*defaultFont);
    rubyOpen = false;
    rubyBase.clear();
    rubyText.clear();
    // 11. Message-layer settings.
    textTweensIn.clear();
    textTweensOut.clear();
    textTweensShow.clear();
    textTweensHide.clear();
    hideAllowed = false;
    hideLayers.clear();
    backLogMessageLayer = "backlog";
    backLogAllowed = false;
    backLogWrite = true;
    backLogIncludeFont = true;
    backLogHideLayers.clear();
    backLogLayers.clear();
    glyphInfos.clear();
    shownGlyphLayer.clear();
    // 12. A running transition ends where it would have ended.
    if (transitionTweenId != 0) {
        if (ITween *tween = findTween(transitionTweenId))
            tween->complete();
        transitionTweenId = 0;
    }
    transition.reset();
    cursorAutoHideMs = 0;
    lastMouseMove = 0;
    pushHandlers.clear();
    pushRepeatHandlers.clear();
    windowButtonHandlers.clear();
    for (CScriptBlock *handler : {&onAutoModeIn, &onAutoModeOut, &onCommandSkipIn, &onCommandSkipOut,
                                  &onControlSkipIn, &onControlSkipOut, &onHideIn, &onHideOut, &onBackLogIn,
                                  &onBackLogOut, &defaultWindowButtonHandler, &directionHandler})
        *handler = CScriptBlock();
    // 13. Sound.
    seChannels.clear();
    currentMusicId = previousMusicId = 0;
    bgmManager = std::make_shared<CSoundManager>(bgmManager->getFactory(), bgmManager->getLoaders());
    seManager = std::make_shared<CSoundManager>(seManager->getFactory(), seManager->getLoaders());
    for (const auto &hook : luaHooks())
        hook.first->clear();
    markedHooks = 0;
    // 14. The stage's message layers start afresh.
    stage->resetRootLayer();
    CStage::MessageLayerTweenMap &messageLayerTweens = stage->getMessageLayerTweens();
    for (const auto &entry : stage->getMessageLayers()) {
        auto tweens = messageLayerTweens.find(entry.first);
        if (tweens == messageLayerTweens.end())
            continue;
        for (int id : tweens->second)
            if (ITween *tween = findTween(id))
                tween->stop();
    }
    stage->getMessageLayers().clear();
    messageLayerTweens.clear();
    stage->activateMessageLayer("backlog", 0);
    stage->activateMessageLayer("", 0);
    stage->getOverlayObjects().clear();
    // 15.
    if (!keepGlobals) {
        variables->setEngineInt("s.bgmvol", 1000);
        variables->setEngineInt("s.sevol", 1000);
        variables->setEngineInt("s.videovol", 1000);
        variables->setEngineInt("s.automodewait", 1000);
        saveData->loadGlobalFiles();
        setSystemVariables();
    }
    // 16-18.
    applyVolumes();
    saveData->clearRecords();
    // The caret may be a restored one (a slot save stored under a global file's name): the
    // script it names loads as any other, by where it lies.
    const bool failed = loadScript(caret.fileName);
    // What the archives and the settings found wrong before the log existed.
    writeQueuedLogLines();
    return failed;
}

void CVeltane::setSystemVariables() {
    CDynamicVariables &store = CDynamicVariables::instance();
    variables->setEngineInt("s.engineversion", kEngineVersion);
    variables->setEngineString("s.builddate", "Mon Jan 6 19:35:50 2025");
    variables->setEngineInt("s.minimumsupportversion", 1103);
    variables->setEngineInt("s.savedataversion", 1003);
    variables->setEngineString("s.datapath", store.getString("GameDataPath"));
    variables->setEngineString("s.savepath", store.getString("SaveDataPath"));
    variables->setEngineString("s.copyright", kCopyright);
    for (const char *name : {"s.status.automode", "s.status.commandskip", "s.status.controlskip",
                             "s.status.alreadyread", "s.status.avoid"})
        variables->setEngineInt(name, 0);
    int32_t major = 0, minor = 0;
    getOsVersion(major, minor);
    variables->setEngineString("s.windowsversion", std::to_string(major) + "." + std::to_string(minor));
    variables->setEngineInt("s.windowstouch", touch->isAvailable() ? 1 : 0);
    variables->setEngineInt("s.status.windowbutton", 0);
    for (const char *name : kForeignPlatformVariables)
        variables->erase(name);
}

void CVeltane::applyVolumes() {
    const int bgm = variables->getInt("s.bgmvol");
    const int se = variables->getInt("s.sevol");
    if (bgm != bgmManager->getMasterVolume())
        bgmManager->setMasterVolume(bgm);
    if (se != seManager->getMasterVolume())
        seManager->setMasterVolume(se);
    for (auto channel = seChannels.begin(); channel != seChannels.end();) {
        // A channel whose sound has gone or stopped is done with.
        if (seManager->getPlayState(channel->second) == 0) {
            channel = seChannels.erase(channel);
            continue;
        }
        // A channel the scenario gave no gain keeps its volume; reading the missing
        // variable as 0 would mute it.
        const std::string gainName = "s.segain." + channel->first;
        if (variables->find(gainName)) {
            const int gain = variables->getInt(gainName);
            if (seManager->getVolume(channel->second, CSoundManager::KEY_CHANNEL_GAIN) != gain)
                seManager->setVolume(channel->second, CSoundManager::KEY_CHANNEL_GAIN, gain, 0);
        }
        ++channel;
    }
}

std::string CVeltane::toScriptEncoding(const std::string &utf8) const {
    if (scriptEncoding == 2)
        return utf8;
    return platform::utf8ToEngine(utf8, scriptEncoding);
}

std::string CVeltane::toUtf8(const std::string &text) const {
    if (scriptEncoding == 2)
        return text;
    return platform::engineToUtf8(text, scriptEncoding);
}

} // namespace veltane
