// Construction of the interpreter and its tag table.
#include "script/Veltane.h"

#include <algorithm>

#include "display/VeltaneLayer.h"
#include "display/OverlayLayer.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "media/SoundLoaders.h"
#include "media/SoundManager.h"
#include "media/SoundPlayerFactory.h"
#include "media/VorbisLoader.h"
#include "media/WaveLoader.h"
#include "net/ProcessCommunication.h"
#include "net/ServerSocket.h"
#include "net/VeltaneHttp.h"
#include "platform/AudioDevice.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "resource/Serializer.h"
#include "resource/VeltanePackFile.h"
#include "save/SaveData.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/Dialog.h"
#include "text/FontProperty.h"
#include "text/LinkableTextLayer.h"
#include "window/GameWindow.h"

namespace veltane {

CVeltane::CVeltane(CGameWindow *window) : window(window) {
    // 1-2. Input, touch and the stage (which chooses the renderer).
    const platform::WindowId windowId = getWindowId();
    input = std::make_shared<CVeltaneInput>(windowId);
    touch = std::make_shared<CVeltaneTouch>(windowId, nullptr, input.get());
    // Fingers arrive as the main window's touch messages when a touch device exists.
    if (window && touch->isAvailable()) {
        CVeltaneTouch *fingers = touch.get();
        window->addMessageHandler(fingers, [fingers](platform::WindowHandle handle, uint32_t message,
                                                     platform::WParam wParam, platform::LParam lParam,
                                                     platform::LResult &result) {
            return fingers->handleMessage(handle, message, wParam, lParam, result);
        });
    }
    stage = std::make_shared<CStage>(window);
    // 3. Modes and the tag table.
    tagTable.rehash(11);
    // 4. Key configuration with the default bindings.
    keyConfig = std::make_shared<CVeltaneKeyConfig>(input.get());
    // 5. Variables, back log, save data, Lua host.
    variables = std::make_shared<CVeltaneVariables>();
    backLog = makeBackLog();
    saveData = std::make_shared<CSaveData>(this);
    lua = std::make_shared<CLua>(this);
    // 6. The engine random generator starts from the wall clock; tests reseed it.
    random.seed(static_cast<uint32_t>(platform::getWallClockSeconds()));
    scriptEncoding = getCharsetCode();
    // 8. Dialog and message-layer settings.
    // The dialog is drawn over everything in window pixels whenever it is open.
    dialog = std::make_shared<CDialog>(stage->getRenderer());
    stage->addWindowOverlay(dialog->getOverlay());
    defaultFont = std::make_shared<CFontProperty>();
    // The carrier of a homing click-wait glyph, attached after the text while it shows.
    glyphHolder = std::make_shared<CVeltaneLayer>(stage->getRenderer(), stage->surfaceLender());
    // 9. Sound loaders and the HTTP request.
    soundLoaders = std::make_shared<CSoundLoaders>(stage->getFileFactory());
    http = std::make_shared<CVeltaneHttp>(this);
    // 10. The tag table.
    fillTagTable();
    // 11. Quoted strings of expressions may also use the apostrophe.
    variables->addQuoteChar();
    // 12. Sound players and managers.
    soundPlayerFactory = std::make_shared<CSoundPlayerFactory>(platform::getAudioDevice());
    soundLoaders->addLoader(std::make_shared<CVorbisLoader>());
    soundLoaders->addLoader(std::make_shared<CWaveLoader>());
    bgmManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
    seManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
}

std::shared_ptr<CBackLog> CVeltane::makeBackLog() {
    CBackLog::CHost host;
    host.screenRect = [this] {
        // The game screen inside the render target, in the window pixels the passes use.
        const float left = stage->getScreenOffsetX();
        const float top = stage->getScreenOffsetY();
        const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
        const float width = renderer ? static_cast<float>(renderer->getWidth()) - 2 * left : 0.0f;
        const float height = renderer ? static_cast<float>(renderer->getHeight()) - 2 * top : 0.0f;
        return TRect<float>(left, top, width, height);
    };
    host.playVoice = [this](const CScriptBlock &block) {
        // Played as a restore plays it (the save data records nothing), through the dispatcher
        // like every tag, so that a voice a foreign save brought is judged as its tags are.
        CScriptBlock voice = block;
        voice.name = "seplay";
        dispatchTag(true, std::move(voice));
    };
    return std::make_shared<CBackLog>(this, stage->getCurrentMessageLayer(), std::move(host));
}

std::shared_ptr<CSerializer> makeSerializer() {
    return std::make_shared<CSerializer>();
}

void CVeltane::setLongPressEnabled(bool enabled) {
    touch->setLongPressEnabled(enabled);
}

platform::WindowId CVeltane::getWindowId() const {
    // Headless interpreters have no window and so no input focus.
    return window ? window->getHandle() : 0;
}

CVeltane::TagHandler CVeltane::findTagHandler(const std::string &name) const {
    auto it = tagTable.find(name);
    return it == tagTable.end() ? nullptr : it->second;
}

std::vector<std::string> CVeltane::getTagNames() const {
    std::vector<std::string> names;
    for (const auto &entry : tagTable)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

void CVeltane::runDeferredCalls() {
    // A deferred call may queue further calls; they wait for the next frame.
    std::vector<std::function<void()>> calls;
    calls.swap(deferredCalls);
    for (auto &call : calls)
        call();
}

int32_t CVeltane::CCaret::savedStatus() const {
    if (isWaiting())
        return STATUS_RUN;
    return status > STATUS_WAIT ? previousStatus : status;
}

int32_t CVeltane::CCaret::savedPreviousStatus() const {
    return isWaiting() ? status : previousStatus;
}

// The whole table in insertion order. Names whose handlers come with later subsystems are
// listed as comments so the table can be completed in place; every name of a group that
// shares a handler must reach that one handler.
void CVeltane::fillTagTable() {
    struct Entry {
        const char *name;
        TagHandler handler;
    };
    static const Entry entries[] = {
        {"\vgoto", &CVeltane::tagGoto},
        {"tag", &CVeltane::tagTag},
        {"stop", &CVeltane::tagStop},
        {"jump", &CVeltane::tagJump},
        {"call", &CVeltane::tagCall},
        {"return", &CVeltane::tagReturn},
        {"exit", &CVeltane::tagExit},
        {"lua", &CVeltane::tagNoOp},
        {"calllua", &CVeltane::tagCalllua},
        {"callnative", &CVeltane::tagCallnative},
        {"debug", &CVeltane::tagDebug},
        {"debugprint", &CVeltane::tagDebugprint},
        {"debugreload", &CVeltane::tagDebugreload},
        {"dialog", &CVeltane::tagDialog},
        {"caption", &CVeltane::tagCaption},
        {"statusbar", &CVeltane::tagNoOp},
        {"openbrowser", &CVeltane::tagOpenbrowser},
        {"keyconfig", &CVeltane::tagKeyconfig},
        {"mouse", &CVeltane::tagMouse},
        {"rclick", &CVeltane::tagRclick},
        {"avoid", &CVeltane::tagAvoid},
        {"autosave", &CVeltane::tagAutosave},
        {"save", &CVeltane::tagSave},
        {"load", &CVeltane::tagLoad},
        {"unison", &CVeltane::tagUnison},
        {"reset", &CVeltane::tagReset},
        {"slider", &CVeltane::tagSlider},
        {"uidel", &CVeltane::tagUidel},
        {"@", &CVeltane::tagClickWait},
        {"wait", &CVeltane::tagWait},
        {"print", &CVeltane::tagPrint},
        {"rt", &CVeltane::tagRt},
        {"rp", &CVeltane::tagRp},
        {"scein", &CVeltane::tagScein},
        {"sceout", &CVeltane::tagSceout},
        {"fontdefault", &CVeltane::tagFontdefault},
        {"fontinit", &CVeltane::tagFontinit},
        {"font", &CVeltane::tagFont},
        {"/font", &CVeltane::tagFontEnd},
        {"scetween", &CVeltane::tagScetween},
        {"prohibit", &CVeltane::tagProhibit},
        {"indent", &CVeltane::tagIndent},
        {"indentmodify", &CVeltane::tagIndentmodify},
        {"wordparts", &CVeltane::tagWordparts},
        {"ruby", &CVeltane::tagRuby},
        {"/ruby", &CVeltane::tagRubyEnd},
        {"link", &CVeltane::tagLink},
        {"/link", &CVeltane::tagLinkEnd},
        {"linkreset", &CVeltane::tagLinkreset},
        {"linkenable", &CVeltane::tagLinkreset},
        {"linkdisable", &CVeltane::tagLinkdisable},
        {"chgmsg", &CVeltane::tagChgmsg},
        {"/chgmsg", &CVeltane::tagChgmsgEnd},
        {"backloglayer", &CVeltane::tagBackloglayer},
        {"writebacklog", &CVeltane::tagWritebacklog},
        {"glyph", &CVeltane::tagGlyph},
        {"ime", &CVeltane::tagIme},
        {"automode", &CVeltane::tagAutomode},
        {"skip", &CVeltane::tagSkip},
        {"alreadyread", &CVeltane::tagAlreadyread},
        {"hide", &CVeltane::tagHide},
        {"backlog", &CVeltane::tagBacklog},
        {"exec", &CVeltane::tagExec},
        {"lyc", &CVeltane::tagLyc},
        {"lydel", &CVeltane::tagLydel},
        {"lyrename", &CVeltane::tagLyrename},
        {"lyprop", &CVeltane::tagLyprop},
        {"lyshader", &CVeltane::tagLyshader},
        {"lyevent", &CVeltane::tagLyevent},
        {"lydrag", &CVeltane::tagLydrag},
        {"lyedit", &CVeltane::tagLyedit},
        {"lysave", &CVeltane::tagLysave},
        {"lytween", &CVeltane::tagLytween},
        {"lytweendel", &CVeltane::tagLytweendel},
        {"tweenset", &CVeltane::tagTweenset},
        {"/tweenset", &CVeltane::tagTweensetEnd},
        {"anime", &CVeltane::tagAnime},
        {"animedel", &CVeltane::tagLydel},
        {"setonclick", &CVeltane::tagSetOnEvent},
        {"delonclick", &CVeltane::tagDelOnEvent},
        {"setonrollover", &CVeltane::tagSetOnEvent},
        {"delonrollover", &CVeltane::tagDelOnEvent},
        {"setonrollout", &CVeltane::tagSetOnEvent},
        {"delonrollout", &CVeltane::tagDelOnEvent},
        {"setondragin", &CVeltane::tagSetOnEvent},
        {"delondragin", &CVeltane::tagDelOnEvent},
        {"setondrag", &CVeltane::tagSetOnEvent},
        {"delondrag", &CVeltane::tagDelOnEvent},
        {"setondragout", &CVeltane::tagSetOnEvent},
        {"delondragout", &CVeltane::tagDelOnEvent},
        {"setonpush", &CVeltane::tagSetOnEvent},
        {"delonpush", &CVeltane::tagDelOnEvent},
        {"setonautomodein", &CVeltane::tagSetOnEvent},
        {"delonautomodein", &CVeltane::tagDelOnEvent},
        {"setonautomodeout", &CVeltane::tagSetOnEvent},
        {"delonautomodeout", &CVeltane::tagDelOnEvent},
        {"setoncommandskipin", &CVeltane::tagSetOnEvent},
        {"deloncommandskipin", &CVeltane::tagDelOnEvent},
        {"setoncommandskipout", &CVeltane::tagSetOnEvent},
        {"deloncommandskipout", &CVeltane::tagDelOnEvent},
        {"setoncontrolskipin", &CVeltane::tagSetOnEvent},
        {"deloncontrolskipin", &CVeltane::tagDelOnEvent},
        {"setoncontrolskipout", &CVeltane::tagSetOnEvent},
        {"deloncontrolskipout", &CVeltane::tagDelOnEvent},
        {"setonhidein", &CVeltane::tagSetOnEvent},
        {"delonhidein", &CVeltane::tagDelOnEvent},
        {"setonhideout", &CVeltane::tagSetOnEvent},
        {"delonhideout", &CVeltane::tagDelOnEvent},
        {"setonbacklogin", &CVeltane::tagSetOnEvent},
        {"delonbacklogin", &CVeltane::tagDelOnEvent},
        {"setonbacklogout", &CVeltane::tagSetOnEvent},
        {"delonbacklogout", &CVeltane::tagDelOnEvent},
        {"setonwindowbutton", &CVeltane::tagSetOnEvent},
        {"delonwindowbutton", &CVeltane::tagDelOnEvent},
        {"setondirchg", &CVeltane::tagSetOnEvent},
        {"delondirchg", &CVeltane::tagDelOnEvent},
        {"setonvideofinish", &CVeltane::tagSetOnEvent},
        {"delonvideofinish", &CVeltane::tagDelOnEvent},
        {"setonsoundfinish", &CVeltane::tagSetOnEvent},
        {"delonsoundfinish", &CVeltane::tagDelOnEvent},
        {"flip", &CVeltane::tagFlip},
        {"trans", &CVeltane::tagTrans},
        {"takess", &CVeltane::tagTakess},
        {"savess", &CVeltane::tagSavess},
        {"splay", &CVeltane::tagSplay},
        {"sfadein", &CVeltane::tagSplay},
        {"sfadeout", &CVeltane::tagSfadeout},
        {"sstop", &CVeltane::tagSfadeout},
        {"sxfade", &CVeltane::tagSxfade},
        {"sfade", &CVeltane::tagSfade},
        {"span", &CVeltane::tagSpan},
        {"seplay", &CVeltane::tagSeplay},
        {"sefadein", &CVeltane::tagSeplay},
        {"sefadeout", &CVeltane::tagSefadeout},
        {"sestop", &CVeltane::tagSefadeout},
        {"sefade", &CVeltane::tagSefade},
        {"sepan", &CVeltane::tagSepan},
        {"voice", &CVeltane::tagVoice},
        {"/voice", &CVeltane::tagVoiceEnd},
        {"video", &CVeltane::tagVideo},
        {"vibrate", &CVeltane::tagNoOp},
        {"var", &CVeltane::tagVar},
        {"if", &CVeltane::tagIf},
        {"elseif", &CVeltane::tagIf},
        {"loop", &CVeltane::tagIf},
        {"file", &CVeltane::tagFile},
        {"httpget", &CVeltane::tagHttpget},
        {"httppost", &CVeltane::tagHttpget},
        {"purchase", &CVeltane::tagNoOp},
        {"appreview", &CVeltane::tagNoOp},
        {"trophy", &CVeltane::tagNoOp},
        {"macroadd", &CVeltane::tagMacroadd},
        {"macrodel", &CVeltane::tagMacrodel},
    };
    for (const Entry &entry : entries)
        tagTable.emplace(entry.name, entry.handler);
}

void CVeltane::tagNoOp(CScriptBlock &, bool) {}

} // namespace veltane
