// Construction of the interpreter and its tag table.
#include "script/Veltane.h"

#include <algorithm>

#include "display/VeltaneLayer.h"
#include "display/ImageLoaders.h"
#include "display/OverlayLayer.h"
#include "display/SurfaceManager.h"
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
#include "trust/GamePaths.h"
#include "window/GameWindow.h"

namespace veltane {

// Construction order carries dependencies. markedSpending comes from its member initializer, so it
// exists before the body runs, and every service below shares that one account. input precedes
// touch, which is handed its raw pointer. The stage precedes the back log, the dialog, the glyph
// holder and the sound loaders, which take its renderer, surface lender or file factory.
// soundLoaders exists before its loaders are added and before the managers that share it. With a
// null window the interpreter is headless: the window id is 0 and no touch handler is registered.
CVeltane::CVeltane(CGameWindow *window) : window(window) {
    // 1-2. Input, touch and the stage (which chooses the renderer).
    const platform::WindowId windowId = getWindowId();
    // The input object is created first because the touch object below is handed a raw pointer to
    // it; this shared_ptr member is what keeps it alive.
    input = std::make_shared<CVeltaneInput>(windowId);
    touch = std::make_shared<CVeltaneTouch>(windowId, nullptr, input.get());
    // Fingers arrive as the main window's touch messages when a touch device exists.
    if (window && touch->isAvailable()) {
        // The handler captures this raw pointer, not the shared_ptr, so the touch member must hold
        // the object for as long as the window may call the handler.
        CVeltaneTouch *fingers = touch.get();
        window->addMessageHandler(fingers, [fingers](platform::WindowHandle handle, uint32_t message,
                                                     platform::WParam wParam, platform::LParam lParam,
                                                     platform::LResult &result) {
            // Whatever handleMessage returns goes back to the window, and result is passed by
            // reference so the touch object can set the message's result.
            return fingers->handleMessage(handle, message, wParam, lParam, result);
        });
    }
    stage = std::make_shared<CStage>(window);
    // What marked work decodes is counted in the interpreter's account, and so is what anyone
    // decodes from the save folder.
    stage->getSurfaceManager()->setMarkedSpending(markedSpending);
    // Both calls hand over the same shared account, so pictures decoded through the surface
    // manager and through the image loaders add to one total; the geometry is derived from the
    // same charset code that becomes scriptEncoding below.
    stage->getImageLoaders()->decodeSaveFolderAsMarked(markedSpending,
                                                       trust::saveFolderGeometry(getCharsetCode()));
    // 3. Modes and the tag table.
    tagTable.rehash(11);
    // 4. Key configuration with the default bindings.
    keyConfig = std::make_shared<CVeltaneKeyConfig>(input.get());
    // 5. Variables, back log, save data, Lua host.
    variables = std::make_shared<CVeltaneVariables>();
    // The store calls back with the variable name and whether the refused write was an erase; the
    // lambda only forwards both to the log.
    variables->onRefusedWrite = [this](const std::string &name, bool erasing) {
        reportVariableFromElsewhere(name, erasing);
    };
    // Marked writes count in the same account as the surfaces above, and once they would pass its
    // bound the store calls onWriteOverBound, set on the next line.
    variables->countMarkedWritesIn(markedSpending);
    variables->onWriteOverBound = [this](const std::string &name) { reportVariablesOverBound(name); };
    // makeBackLog calls stage->getCurrentMessageLayer() directly, and its host's screen rectangle
    // reads the stage, so it must run after the stage exists.
    backLog = makeBackLog();
    // The save data gets this interpreter and the shared account, so what it keeps for marked work
    // counts in the same total.
    saveData = std::make_shared<CSaveData>(this, markedSpending);
    lua = std::make_shared<CLua>(this);
    // 6. The engine random generator starts from the wall clock; tests reseed it.
    random.seed(static_cast<uint32_t>(platform::getWallClockSeconds()));
    // The script encoding is the charset code read once here; the save folder geometry above came
    // from the same call.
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
    // Both decoders go into the one soundLoaders object that the two managers below share, so
    // music and effects decode the same formats.
    soundLoaders->addLoader(std::make_shared<CVorbisLoader>());
    soundLoaders->addLoader(std::make_shared<CWaveLoader>());
    // Music and effects get separate managers over the same factory and loaders, so their sound
    // ids are separate spaces: currentMusicId refers to bgmManager and seChannels to seManager.
    bgmManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
    seManager = std::make_shared<CSoundManager>(soundPlayerFactory, soundLoaders);
}

// The host's callbacks capture this and run whenever the back log calls them, so screenRect reads
// the stage's offsets and renderer size on each call, not once here.
std::shared_ptr<CBackLog> CVeltane::makeBackLog() {
    CBackLog::CHost host;
    host.screenRect = [this] {
        // The game screen inside the render target, in the window pixels the passes use.
        const float left = stage->getScreenOffsetX();
        const float top = stage->getScreenOffsetY();
        const std::shared_ptr<IGraphicsRenderer> &renderer = stage->getRenderer();
        // Width and height subtract the offset twice, treating the screen as centred with equal
        // margins on both sides. A 1280x720 target with offsets 40 and 0 gives the rectangle (40,
        // 0, 1200, 720). With no renderer the size is 0, but the offsets are still used.
        const float width = renderer ? static_cast<float>(renderer->getWidth()) - 2 * left : 0.0f;
        const float height = renderer ? static_cast<float>(renderer->getHeight()) - 2 * top : 0.0f;
        return TRect<float>(left, top, width, height);
    };
    // The block is copied so the back log's own record keeps its name; only the copy becomes
    // "seplay" and is dispatched with replay set.
    host.playVoice = [this](const CScriptBlock &block) {
        // Played as a restore plays it (the save data records nothing), through the dispatcher
        // like every tag, so that a voice a foreign save brought is judged as its tags are.
        CScriptBlock voice = block;
        voice.name = "seplay";
        dispatchTag(true, std::move(voice));
    };
    // The back log counts in the interpreter's one shared account, so what its entries keep is
    // bounded together with the variables and pictures.
    host.markedSpending = markedSpending;
    // The host is moved in, so its callbacks live on in the back log after this function returns.
    return std::make_shared<CBackLog>(this, stage->getCurrentMessageLayer(), std::move(host));
}

// A free function, not a member: it needs no interpreter state.
std::shared_ptr<CSerializer> makeSerializer() {
    return std::make_shared<CSerializer>();
}

void CVeltane::setLongPressEnabled(bool enabled) {
    // touch is always set by the constructor, so the call needs no null check.
    touch->setLongPressEnabled(enabled);
}

// 0 is the id the input and touch objects receive in headless runs.
platform::WindowId CVeltane::getWindowId() const {
    // Headless interpreters have no window and so no input focus.
    return window ? window->getHandle() : 0;
}

// Lookup is by the exact name; a name not in the table, such as a macro's, gives a null handler,
// which the caller must check before calling through the member pointer.
CVeltane::TagHandler CVeltane::findTagHandler(const std::string &name) const {
    auto it = tagTable.find(name);
    return it == tagTable.end() ? nullptr : it->second.handler;
}

// Names outside the table default to Inside, so a macro name is not refused by reach; its body
// runs in a marked frame where each block is judged by its own tag.
trust::TagReach CVeltane::findTagReach(const std::string &name) const {
    auto it = tagTable.find(name);
    return it == tagTable.end() ? trust::TagReach::Inside : it->second.reach;
}

// unordered_map order is unspecified, so the names are sorted to give the same list on every run.
// Hidden names sort first because '\v' is below every printable character, so "\vgoto" comes ahead
// of "/chgmsg" and "@".
std::vector<std::string> CVeltane::getTagNames() const {
    std::vector<std::string> names;
    for (const auto &entry : tagTable)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Swapping the queue out before running means a call that defers another appends to the emptied
// member, not to the vector being iterated, so the loop neither sees nor invalidates it. Calls run
// in the order they were queued.
void CVeltane::runDeferredCalls() {
    // A deferred call may queue further calls; they wait for the next frame.
    std::vector<std::function<void()>> calls;
    calls.swap(deferredCalls);
    for (auto &call : calls)
        call();
}

// Worked cases: a wait (status 4 with waitTime set) saves RUN; a hide entered from a click wait
// (status 5, previous 1) saves 1; a click wait (status 1) saves 1; status 4 with no wait flag set
// is saved as 4.
int32_t CVeltane::CCaret::savedStatus() const {
    if (isWaiting())
        return STATUS_RUN;
    return status > STATUS_WAIT ? previousStatus : status;
}

// Pairs with savedStatus. While waiting, the live status becomes the saved previous one, so status
// 4 saves RUN then 4. Otherwise previousStatus is saved as is, so a hide from a click wait (5 over
// 1) saves 1 and 1.
int32_t CVeltane::CCaret::savedPreviousStatus() const {
    return isWaiting() ? status : previousStatus;
}

// The whole table in insertion order. Names whose handlers come with later subsystems are
// listed as comments so the table can be completed in place; every name of a group that
// shares a handler must reach that one handler.
void CVeltane::fillTagTable() {
    using Reach = trust::TagReach;
    // What each tag may do (its reach) is judged by trust::mayMarkedRun for marked blocks.
    // Outside: the player's files (autosave: the engine's own writes of "autosave.dat"), the
    // network, the save server, the system's programs, native code or its store, or text run
    // as tags or code.
    struct Entry {
        // name points at a string literal, so the array owns no strings and can be static.
        const char *name;
        TagHandler handler;
        Reach reach;
    };
    // The array is static and const, built once and read by every interpreter; it holds only names
    // and member pointers, which each tagTable copies. Several names share a handler: "linkenable"
    // with "linkreset", "animedel" with "lydel", "elseif" and "loop" with "if", the set and del
    // event tags, and the fade tags with their play or stop tags.
    static const Entry entries[] = {
        {"\vgoto", &CVeltane::tagGoto, Reach::Inside},
        {"tag", &CVeltane::tagTag, Reach::Outside},
        {"stop", &CVeltane::tagStop, Reach::Inside},
        {"jump", &CVeltane::tagJump, Reach::Inside},
        {"call", &CVeltane::tagCall, Reach::Inside},
        {"return", &CVeltane::tagReturn, Reach::Inside},
        {"exit", &CVeltane::tagExit, Reach::Inside},
        {"lua", &CVeltane::tagNoOp, Reach::Outside},
        {"calllua", &CVeltane::tagCalllua, Reach::Inside},
        {"callnative", &CVeltane::tagCallnative, Reach::Outside},
        {"debug", &CVeltane::tagDebug, Reach::Outside},
        {"debugprint", &CVeltane::tagDebugprint, Reach::Inside},
        {"debugreload", &CVeltane::tagDebugreload, Reach::Outside},
        {"dialog", &CVeltane::tagDialog, Reach::Inside},
        {"caption", &CVeltane::tagCaption, Reach::Inside},
        {"statusbar", &CVeltane::tagNoOp, Reach::Inside},
        {"openbrowser", &CVeltane::tagOpenbrowser, Reach::Outside},
        {"keyconfig", &CVeltane::tagKeyconfig, Reach::Inside},
        {"mouse", &CVeltane::tagMouse, Reach::Inside},
        {"rclick", &CVeltane::tagRclick, Reach::Inside},
        {"avoid", &CVeltane::tagAvoid, Reach::Inside},
        {"autosave", &CVeltane::tagAutosave, Reach::Outside},
        {"save", &CVeltane::tagSave, Reach::WritesSave},
        {"load", &CVeltane::tagLoad, Reach::Inside},
        {"unison", &CVeltane::tagUnison, Reach::Outside},
        {"reset", &CVeltane::tagReset, Reach::Inside},
        {"slider", &CVeltane::tagSlider, Reach::Inside},
        {"uidel", &CVeltane::tagUidel, Reach::Inside},
        {"@", &CVeltane::tagClickWait, Reach::Inside},
        {"wait", &CVeltane::tagWait, Reach::Inside},
        {"print", &CVeltane::tagPrint, Reach::Inside},
        {"rt", &CVeltane::tagRt, Reach::Inside},
        {"rp", &CVeltane::tagRp, Reach::Inside},
        {"scein", &CVeltane::tagScein, Reach::Inside},
        {"sceout", &CVeltane::tagSceout, Reach::Inside},
        {"fontdefault", &CVeltane::tagFontdefault, Reach::Inside},
        {"fontinit", &CVeltane::tagFontinit, Reach::Inside},
        {"font", &CVeltane::tagFont, Reach::Inside},
        {"/font", &CVeltane::tagFontEnd, Reach::Inside},
        {"scetween", &CVeltane::tagScetween, Reach::Inside},
        {"prohibit", &CVeltane::tagProhibit, Reach::Inside},
        {"indent", &CVeltane::tagIndent, Reach::Inside},
        {"indentmodify", &CVeltane::tagIndentmodify, Reach::Inside},
        {"wordparts", &CVeltane::tagWordparts, Reach::Inside},
        {"ruby", &CVeltane::tagRuby, Reach::Inside},
        {"/ruby", &CVeltane::tagRubyEnd, Reach::Inside},
        {"link", &CVeltane::tagLink, Reach::Inside},
        {"/link", &CVeltane::tagLinkEnd, Reach::Inside},
        {"linkreset", &CVeltane::tagLinkreset, Reach::Inside},
        {"linkenable", &CVeltane::tagLinkreset, Reach::Inside},
        {"linkdisable", &CVeltane::tagLinkdisable, Reach::Inside},
        {"chgmsg", &CVeltane::tagChgmsg, Reach::Inside},
        {"/chgmsg", &CVeltane::tagChgmsgEnd, Reach::Inside},
        {"backloglayer", &CVeltane::tagBackloglayer, Reach::Inside},
        {"writebacklog", &CVeltane::tagWritebacklog, Reach::Inside},
        {"glyph", &CVeltane::tagGlyph, Reach::Inside},
        {"ime", &CVeltane::tagIme, Reach::Inside},
        {"automode", &CVeltane::tagAutomode, Reach::Inside},
        {"skip", &CVeltane::tagSkip, Reach::Inside},
        {"alreadyread", &CVeltane::tagAlreadyread, Reach::Inside},
        {"hide", &CVeltane::tagHide, Reach::Inside},
        {"backlog", &CVeltane::tagBacklog, Reach::Inside},
        {"exec", &CVeltane::tagExec, Reach::Inside},
        {"lyc", &CVeltane::tagLyc, Reach::Inside},
        {"lydel", &CVeltane::tagLydel, Reach::Inside},
        {"lyrename", &CVeltane::tagLyrename, Reach::Inside},
        {"lyprop", &CVeltane::tagLyprop, Reach::Inside},
        {"lyshader", &CVeltane::tagLyshader, Reach::Inside},
        {"lyevent", &CVeltane::tagLyevent, Reach::Inside},
        {"lydrag", &CVeltane::tagLydrag, Reach::Inside},
        {"lyedit", &CVeltane::tagLyedit, Reach::Inside},
        {"lysave", &CVeltane::tagLysave, Reach::WritesPicture},
        {"lytween", &CVeltane::tagLytween, Reach::Inside},
        {"lytweendel", &CVeltane::tagLytweendel, Reach::Inside},
        {"tweenset", &CVeltane::tagTweenset, Reach::Inside},
        {"/tweenset", &CVeltane::tagTweensetEnd, Reach::Inside},
        {"anime", &CVeltane::tagAnime, Reach::Inside},
        {"animedel", &CVeltane::tagLydel, Reach::Inside},
        {"setonclick", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonclick", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonrollover", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonrollover", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonrollout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonrollout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setondragin", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delondragin", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setondrag", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delondrag", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setondragout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delondragout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonpush", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonpush", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonautomodein", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonautomodein", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonautomodeout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonautomodeout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setoncommandskipin", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"deloncommandskipin", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setoncommandskipout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"deloncommandskipout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setoncontrolskipin", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"deloncontrolskipin", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setoncontrolskipout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"deloncontrolskipout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonhidein", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonhidein", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonhideout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonhideout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonbacklogin", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonbacklogin", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonbacklogout", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonbacklogout", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonwindowbutton", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonwindowbutton", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setondirchg", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delondirchg", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonvideofinish", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonvideofinish", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"setonsoundfinish", &CVeltane::tagSetOnEvent, Reach::Inside},
        {"delonsoundfinish", &CVeltane::tagDelOnEvent, Reach::Inside},
        {"flip", &CVeltane::tagFlip, Reach::Inside},
        {"trans", &CVeltane::tagTrans, Reach::Inside},
        {"takess", &CVeltane::tagTakess, Reach::Inside},
        {"savess", &CVeltane::tagSavess, Reach::WritesPicture},
        {"splay", &CVeltane::tagSplay, Reach::Inside},
        {"sfadein", &CVeltane::tagSplay, Reach::Inside},
        {"sfadeout", &CVeltane::tagSfadeout, Reach::Inside},
        {"sstop", &CVeltane::tagSfadeout, Reach::Inside},
        {"sxfade", &CVeltane::tagSxfade, Reach::Inside},
        {"sfade", &CVeltane::tagSfade, Reach::Inside},
        {"span", &CVeltane::tagSpan, Reach::Inside},
        {"seplay", &CVeltane::tagSeplay, Reach::Inside},
        {"sefadein", &CVeltane::tagSeplay, Reach::Inside},
        {"sefadeout", &CVeltane::tagSefadeout, Reach::Inside},
        {"sestop", &CVeltane::tagSefadeout, Reach::Inside},
        {"sefade", &CVeltane::tagSefade, Reach::Inside},
        {"sepan", &CVeltane::tagSepan, Reach::Inside},
        {"voice", &CVeltane::tagVoice, Reach::Inside},
        {"/voice", &CVeltane::tagVoiceEnd, Reach::Inside},
        {"video", &CVeltane::tagVideo, Reach::Inside},
        {"vibrate", &CVeltane::tagNoOp, Reach::Inside},
        {"var", &CVeltane::tagVar, Reach::InsideButFileQueries},
        {"if", &CVeltane::tagIf, Reach::Inside},
        {"elseif", &CVeltane::tagIf, Reach::Inside},
        {"loop", &CVeltane::tagIf, Reach::Inside},
        {"file", &CVeltane::tagFile, Reach::Outside},
        {"httpget", &CVeltane::tagHttpget, Reach::Outside},
        {"httppost", &CVeltane::tagHttpget, Reach::Outside},
        {"purchase", &CVeltane::tagNoOp, Reach::Outside},
        {"appreview", &CVeltane::tagNoOp, Reach::Outside},
        {"trophy", &CVeltane::tagNoOp, Reach::Outside},
        {"macroadd", &CVeltane::tagMacroadd, Reach::Inside},
        {"macrodel", &CVeltane::tagMacrodel, Reach::Inside},
    };
    // emplace leaves an existing key untouched, so a duplicate name in entries keeps its first
    // row, and a second call of fillTagTable adds nothing.
    for (const Entry &entry : entries)
        tagTable.emplace(entry.name, TagEntry{entry.handler, entry.reach});
}

// Tags on this handler are accepted and do nothing, but their reach still applies: a marked "lua",
// "purchase", "appreview" or "trophy" block is Outside, and so dispatchTag refuses it before this
// runs.
void CVeltane::tagNoOp(CScriptBlock &, bool) {}

} // namespace veltane
