// The scenario interpreter: one object per running game. It owns the engine services that
// scenarios reach, the tag table, the loaded scripts, the execution position and the
// per-game settings that tags change. Tag handlers are defined beside their subsystems.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "display/Layer.h"
#include "display/TweenQueue.h"
#include "geometry/Rect.h"
#include "language/ScriptBlock.h"
#include "platform/InputSampler.h"
#include "resource/Serializer.h"
#include "text/FontProperty.h"
#include "text/TextLayer.h"
#include "trust/KeptObject.h"
#include "trust/MarkedBudget.h"
#include "trust/MarkedCost.h"
#include "trust/MarkedSpending.h"
#include "trust/TagReach.h"

namespace veltane {

class CGameWindow;
class CVeltaneTouch;
class CStage;
class CVeltaneVariables;
class CBackLog;
class CSaveData;
class CLua;
class CDialog;
class CTextField;
class CIme;
class CFontProperty;
class CVeltaneLayer;
class CSoundLoaders;
class CSoundPlayerFactory;
class CSoundManager;
class CVeltaneHttp;
class CServerSocket;
class CProcessCommunication;
class CDebugActorFactory;
class CLinkableTextLayer;
struct RefusedPicture;

#if defined(__GNUC__)
#define VELTANE_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VELTANE_PRINTF(fmt, args)
#endif

// A loaded script: its blocks in file order (block index = position) and its labels, each
// the index of the block that follows the label.
struct CLoadedScript {
    std::vector<std::unique_ptr<CScriptBlock>> blocks;
    std::unordered_map<std::string, int32_t> labels;
};

class CVeltane {
public:
    // Interpreter states; the numbers are stored in saved games and seen by Lua.
    enum STATUS : int32_t {
        STATUS_RUN = 0,
        STATUS_CLICK_WAIT = 1,
        STATUS_TRANSITION_WAIT = 2,
        STATUS_STOP = 3,
        STATUS_WAIT = 4,
        STATUS_HIDE = 5,
        STATUS_BACKLOG = 6,
        STATUS_VIDEO = 7,
        STATUS_HTTP = 8,
        STATUS_DIALOG = 9,
        STATUS_SUSPEND10 = 10,
        STATUS_SUSPEND11 = 11,
        STATUS_SUSPEND12 = 12,
        STATUS_SUSPEND13 = 13,
        STATUS_LOADING = 14,
        STATUS_EXIT = 15,
    };

    class CVeltaneInput;
    class CVeltaneKeyConfig;

    // The execution position: file, next block index, the conditions of the current wait,
    // blocks to run before the script goes on, and the state with its previous value.
    class CCaret : public ISerializable {
    public:
        CCaret() = default;
        CCaret(std::string file, int32_t blockIndex) : fileName(std::move(file)), index(blockIndex) {}
        ~CCaret() override = default;
        CCaret(const CCaret &) = default;
        CCaret &operator=(const CCaret &) = default;
        // A move keeps what the session's account keeps for the queue's blocks.
        CCaret(CCaret &&) = default;
        CCaret &operator=(CCaret &&) = default;

        // The saved form: states as savedStatus/savedPreviousStatus give them, file, index,
        // the queue, the current block and the mark; the wait fields are not saved.
        void serialize(CSerializer &serializer) override;
        void deserialize(CSerializer &serializer) override;

        // Stores a state after moving the old one to previousStatus; no entry action.
        void setStatus(int32_t s) {
            previousStatus = status;
            status = s;
        }
        bool isWaiting() const {
            return waitTime || waitTextTween || waitTextClearTween || waitSound || waitVideo;
        }
        // The states a saved caret comes back in: a wait resumes running after the wait
        // tag; the modal states 5-15 resume in the state before them.
        int32_t savedStatus() const;
        int32_t savedPreviousStatus() const;

        std::string fileName;
        int32_t index = 0;
        uint32_t waitUntil = 0;
        bool waitTime = false;
        bool waitTextTween = false;
        bool waitTextClearTween = false;
        bool waitSound = false;
        std::string waitSoundName;
        int32_t waitSoundId = 0;
        bool waitVideo = false;
        std::string waitVideoLayer;
        // The tween (or tween set) a sync lytween or a transition waits for. Its completion
        // resumes the script only while this caret still waits for it; a tween that is gone
        // without completing (stopped with its layer) counts as done, like a missing video
        // layer. Not saved, not one of the wait flags.
        int32_t waitTweenId = 0;
        std::deque<CScriptBlock> queue;
        CScriptBlock currentBlock;
        int32_t status = STATUS_RUN;
        int32_t previousStatus = STATUS_RUN;
        // A frame that a marked block opened (a call, a macro, a handler's subroutine): every
        // block it runs is marked, until its return. A jump keeps the mark.
        bool marked = false;
        // Not saved: whether a read keeps the queue's blocks. A read that only looks at where a
        // save stands reads past them, so that it holds none of a long queue.
        bool readsQueue = true;
    };

    // Click-wait glyph settings of one message layer (glyph tag): the scenario layers shown in
    // a click wait before a line and before a page end, and with homing their offsets from the
    // end of the text. Saved under keys 1 to 9 in this order.
    class CGlyphInfo : public ISerializable {
    public:
        ~CGlyphInfo() override = default;
        void serialize(CSerializer &serializer) override;
        void deserialize(CSerializer &serializer) override;

        bool homing = false;
        bool lineGlyph = false;
        bool pageGlyph = false;
        std::string lineLayer;
        std::string pageLayer;
        TPoint<int> linePosition;
        TPoint<int> pagePosition;
    };

    // A scenario layer shown while a mode is on (auto mode, the back log). Saved under keys 1
    // and 2.
    class CIconInfo : public ISerializable {
    public:
        ~CIconInfo() override = default;
        void serialize(CSerializer &serializer) override;
        void deserialize(CSerializer &serializer) override;

        bool enabled = false;
        std::string name;
    };

    using TagHandler = void (CVeltane::*)(CScriptBlock &block, bool replay);

    // The engine's version as scenarios see it ("s.engineversion") and --version prints it.
    static constexpr int32_t kEngineVersion = 3248;

    // Limits on runaway scenarios; reaching one is reported at log level 1.
    // The deepest the call stack grows: a call or macro that calls itself for ever stops the
    // script here, as stop would, instead of growing until the process runs out of memory.
    static constexpr size_t kMaxCallDepth = 10000;
    // The most text the log keeps for the debugging channel while no channel takes it (debug
    // mode 2 without the debug tag's channel): beyond it the oldest lines are dropped.
    static constexpr size_t kMaxUnsentLogBytes = 1 << 20;
    // The most blocks one frame runs: a loop without a wait ends its frame here, so the window
    // is drawn and answers, and the script goes on in the next frame. A count, not a time, so
    // a run under the headless driver's virtual clock is the same every time. Marked blocks (a
    // foreign save's) are bounded by time as well: see markedBudget.
    static constexpr uint32_t kMaxBlocksPerFrame = 200000;
    // The largest script file that is loaded; a larger one fails to load like a missing one.
    static constexpr int64_t kMaxScriptBytes = 64 << 20;
    // How long the end of the interpreter waits for the debugging tool to take what is
    // queued for it, "EXIT" last.
    static constexpr uint32_t kDebugChannelExitWaitMs = 1000;

    // window is the main window; null in headless tests.
    explicit CVeltane(CGameWindow *window);
    ~CVeltane();
    CVeltane(const CVeltane &) = delete;
    CVeltane &operator=(const CVeltane &) = delete;

    bool isSkipping() const { return skipAllowed && (commandSkip || controlSkip || debugSkipTarget != 0); }

    // The tag table's handler for an exact name, or null.
    TagHandler findTagHandler(const std::string &name) const;
    size_t getTagCount() const { return tagTable.size(); }
    // The names in the tag table, sorted (the hidden ones that begin with '\v' included).
    std::vector<std::string> getTagNames() const;

    // Random draws: the low 16 bits of the next generator output.
    uint32_t nextRandom() { return random() & 0xFFFFu; }
    void seedRandom(uint32_t seed) { random.seed(seed); }

    // Log and error reports; output exists only in debug mode. Format texts are UTF-8
    // source text; arguments are in the script encoding.
    void log(int level, const char *format, ...) VELTANE_PRINTF(3, 4);
    void logv(int level, const char *format, va_list args);
    void reportError(int level, const CScriptBlock &block, const char *format, ...) VELTANE_PRINTF(4, 5);
    void writeConsole(const std::string &text);
    // Writes the lines that archives and settings queued for the log (QueuedLog.h).
    void writeQueuedLogLines();
    // Attributes whose values never appear in trace and log lines.
    static bool isSecretAttribute(const std::string &name);
    // The block's tag text with secret values written as "***".
    static std::string traceTagText(const CScriptBlock &block);
    // Text collected in debug mode 2, not yet sent.
    const std::string &getLogBuffer() const { return logBuffer; }
    void clearLogBuffer() { logBuffer.clear(); }

    // Loads a script into the cache; false when it is there afterwards, true when the file
    // could not be opened or was refused. name may gain ".iet". Every name is judged by
    // trust::mayRunAsScript: a script that lies in the save folder is refused, whoever asks (its
    // Lua sections would run as it loads, and a save can come with such a file beside it), and
    // logged; marked (a marked block asked) only chooses the warning.
    bool loadScript(std::string &name, bool marked = false);
    const CLoadedScript *findScript(const std::string &name) const;

    // Caret and calls; each returns true on failure.
    // The script is loaded as the frame's mark says, or as marked when markedLoad is set (a
    // marked block or handler jumps, or a marked frame is being opened).
    bool jumpTo(const std::string &label, const std::string &file, bool markedLoad = false);
    // A call fails without looking for its target when the stack holds kMaxCallDepth calls:
    // the script is then stopped and the refusal logged. The frame it opens is marked when
    // marked is set (a marked block calls).
    bool callLabel(const std::string &file, const std::string &label, bool keepOnFailure,
                   bool marked = false);
    bool returnFromCall();
    bool isCallStackFull() const { return callStack.size() >= kMaxCallDepth; }
    // What the stop tag does: shows the text so far, enters the stop state and autosaves.
    void stopScript();

    // Runs a block: "$" values, the trace, then a marked block whose tag may act outside the
    // game is refused; the Lua tag filter, then the tag's handler or a macro.
    void dispatchTag(bool replay, CScriptBlock block);
    // What the tag of that name may do (the tag table's column, which trust::mayMarkedRun
    // judges a marked block by); Inside for names outside the table (macros, which run in a
    // marked frame).
    trust::TagReach findTagReach(const std::string &name) const;
    // Logs that what (a tag's text, or a Lua hook as "HOOK=F") came with a foreign save and
    // was not run.
    void reportRefusedFromElsewhere(const std::string &what);
    // Logs that what (a restored setting as "NAME=VALUE", or a block's text) came with a
    // foreign save and names a file outside the game, and so was left out.
    void reportOutsideNameFromElsewhere(const std::string &what);
    // Logs that what (a tag with its operation, an attribute of a tag, or an expression of a
    // tag) came with a foreign save and was not run, since it would pass what one marked block
    // may cost (trust::CMarkedCost).
    void reportTooCostlyFromElsewhere(const std::string &what);
    // Logs a picture that marked work (or anyone, for a picture of the save folder) was refused
    // (its pixels, or the memory the session's pictures would keep); reportRefusedPictures logs
    // those the surface manager and the image loaders refused since they were last asked (on the
    // loader thread too), and the files the read judges of the manager's queued requests
    // refused there.
    void reportPictureFromElsewhere(const RefusedPicture &picture);
    void reportRefusedPictures();
    // Logs the refusal of the full-window video's picture by the bounds of marked pictures
    // (CVideo::takeRefusal), under the name the video tag gave; false when there was none to
    // log.
    bool reportRefusedVideo();
    // A picture decoded straight from the stage's loaders, not shared through the surface
    // manager (a transition's rule, a slider's images): for marked work (marked) bounded and
    // kept in markedSpending while the surface lives, a refusal logged. Null when it cannot be
    // decoded.
    std::shared_ptr<ISurface> decodePicture(const std::string &name, bool marked);
    // A surface of one colour (lyc without a picture): for marked work (marked) bounded as a
    // picture it decodes and kept in markedSpending while it lives, a refusal logged under
    // what (the tag that asked). Null when it cannot be made.
    std::shared_ptr<ISurface> makeColourSurface(int width, int height, const std::string &colour, bool marked,
                                                const std::string &what);
    // The account a block's tag spends from while it runs: the running marked block's
    // (markedBlockCost) for a marked block, else fallback (which counts nothing for the
    // game's own).
    trust::CMarkedCost &costOfRunningTag(const CScriptBlock &block, trust::CMarkedCost &fallback) {
        return block.marked && markedBlockCost ? *markedBlockCost : fallback;
    }
    // Logs that marked code was refused a write (erasing: an erase) of the variable name, one
    // of the player's global values (the variable store asks).
    void reportVariableFromElsewhere(const std::string &name, bool erasing);
    // Logs that marked code was refused a write of the variable name, since what marked writes
    // keep in the variables would pass its bound (the variable store asks, once a writer).
    void reportVariablesOverBound(const std::string &name);
    // Logs the first object that marked work was refused under objects, since the objects the
    // foreign session keeps would pass their bound: a block to keep (a reaction, a record, a
    // back-log entry), named by itself, or a layer or tween that running (the block that ran,
    // when there is one) would have made.
    void reportObjectsOverBound(const trust::CMarkedObjects &objects, const CScriptBlock *running);
    // Logs that name, a script of the save folder, was not loaded: as refused from elsewhere
    // (what: the tag or name that asked) when a marked block asked.
    void reportScriptInSaveFolder(const std::string &name, const std::string &what, bool marked);
    bool runEventHandler(const CScriptBlock &handler);
    void onLayerEvent(ILayer::EVENT_TYPE type, bool penetration, const CScriptBlock &handler);
    // Queues a call for the start of the next frame.
    void defer(std::function<void()> call) { deferredCalls.push_back(std::move(call)); }
    void runDeferredCalls();

    static const std::string *findAttribute(const CScriptBlock &block, const std::string &name);
    // The attribute's value, "" when missing.
    static std::string getAttribute(const CScriptBlock &block, const std::string &name);

    // Start-up and reset: true when the boot script cannot be loaded. keepGlobals (reset,
    // restore) keeps the "g." and "s." variables and reads no save files.
    bool initialize(bool keepGlobals);
    void setSystemVariables();
    // Master volumes from "s.bgmvol"/"s.sevol", effect gains from "s.segain.<channel>".
    void applyVolumes();
    // Between UTF-8 and the script encoding.
    std::string toScriptEncoding(const std::string &utf8) const;
    std::string toUtf8(const std::string &text) const;

    // One frame; now is the pacer's millisecond clock.
    void update(uint32_t now);
    // Enters a state with its entry action; nothing while a saved state is being restored.
    void setStatus(int32_t s);
    // Back to the previous state, running queued handlers and the hide/back-log out handler.
    void restoreStatus();

    // The whole game state, back log included, as a sequential object stream (no key tables,
    // no file header, no compression): what Lua keeps in memory and a debug skip rebuilds from.
    std::shared_ptr<CMemory> saveStateToMemory();
    // Restores a state written by saveStateToMemory. The stream has no key tables, so the
    // reader relies on the order of the fields; damaged bytes are read no further than they go.
    // With foreign (bytes that marked Lua code handed over), the state comes back as a foreign
    // save's would.
    void restoreStateFromMemory(std::shared_ptr<CMemory> block, bool foreign = false);

    // Modes; each change sets its "s.status." variable and (except avoid) runs its handler.
    void setAutoMode(bool on, bool force);
    void setSkipAllowed(bool allowed);
    void setCommandSkip(bool on, bool force);
    void setControlSkip(bool on);
    void setAvoid(bool on);
    void showGlyph();
    void hideGlyph();
    void tweenLayerIn(const std::string &name);
    void tweenLayerOut(const std::string &name);
    // Title-bar buttons (0 close, 1 maximize, 2 minimize); true when a scenario handler took it.
    bool onWindowButton(int button);
    // The save when the window closes: the slot "autosave.dat" with the back log when autosave
    // is on, the global files always; fullScreen goes to "s.status.fullscreenatexit".
    void saveAtExit(bool fullScreen);
    // Writes the dialog's answer into its variables, as the block that opened it would
    // (marked when it was).
    void onDialogClosed(unsigned button, const std::string &utf8Text);
    // A text input's text into name, written as marked code's when marked.
    void setStringVariableFromUtf8(const std::string &name, const std::string &utf8Text, bool marked);
    void releaseModalObjects();
    void endTransition();
    // The completion of the transition tween of this id: endTransition when the script still
    // waits for that transition, else only the page flip.
    std::function<void()> transitionEnd(int tweenId);
    void refreshDisplay();
    void applyMaximizeSetting(bool fromMaximize);
    // The message layer the text tags write to now (null before the first activation).
    CLinkableTextLayer *getCurrentMessageLayer() const;
    // Message windows renamed by lyrename, as (old, new) name pairs: their font stacks, text
    // tweens, glyph and indicator settings and every use of the old name (the current window,
    // those chgmsg remembers, the back log's) go to the new name.
    void renameMessageLayers(const std::vector<std::pair<std::string, std::string>> &moves);
    // A message window that lyrename replaced: its font stack, text tweens, glyph and
    // indicator settings go with it, and so does all the save data keeps for it.
    void forgetMessageLayer(const std::string &name);

    // Tag handlers built so far.
    void tagNoOp(CScriptBlock &block, bool replay);
    void tagGoto(CScriptBlock &block, bool replay);
    void tagIf(CScriptBlock &block, bool replay);
    void tagJump(CScriptBlock &block, bool replay);
    void tagCall(CScriptBlock &block, bool replay);
    void tagReturn(CScriptBlock &block, bool replay);
    void tagExit(CScriptBlock &block, bool replay);
    void tagStop(CScriptBlock &block, bool replay);
    void tagClickWait(CScriptBlock &block, bool replay);
    void tagReset(CScriptBlock &block, bool replay);
    void tagTag(CScriptBlock &block, bool replay);
    void tagCalllua(CScriptBlock &block, bool replay);
    void tagCallnative(CScriptBlock &block, bool replay);
    void tagRclick(CScriptBlock &block, bool replay);
    void tagAvoid(CScriptBlock &block, bool replay);
    void tagCaption(CScriptBlock &block, bool replay);
    void tagOpenbrowser(CScriptBlock &block, bool replay);
    void tagMacroadd(CScriptBlock &block, bool replay);
    void tagMacrodel(CScriptBlock &block, bool replay);
    void tagKeyconfig(CScriptBlock &block, bool replay);
    void tagMouse(CScriptBlock &block, bool replay);
    void tagVar(CScriptBlock &block, bool replay);
    void tagFile(CScriptBlock &block, bool replay);
    // Layer tags (display/tags/LayerTags.cpp, EventTags.cpp, TransitionTags.cpp, TweenTags.cpp,
    // AnimeTag.cpp).
    void tagLyc(CScriptBlock &block, bool replay);
    void tagLydel(CScriptBlock &block, bool replay);
    void tagLyrename(CScriptBlock &block, bool replay);
    void tagLyprop(CScriptBlock &block, bool replay);
    void tagLyshader(CScriptBlock &block, bool replay);
    void tagSetOnEvent(CScriptBlock &block, bool replay);
    void tagDelOnEvent(CScriptBlock &block, bool replay);
    void tagLyevent(CScriptBlock &block, bool replay);
    void tagLydrag(CScriptBlock &block, bool replay);
    void tagFlip(CScriptBlock &block, bool replay);
    void tagTrans(CScriptBlock &block, bool replay);
    void tagLytween(CScriptBlock &block, bool replay);
    void tagLytweendel(CScriptBlock &block, bool replay);
    void tagTweenset(CScriptBlock &block, bool replay);
    void tagTweensetEnd(CScriptBlock &block, bool replay);
    void tagAnime(CScriptBlock &block, bool replay);
    // Pixel edits and layer saves (display/tags/PixelTags.cpp), screenshots (ScreenshotTags.cpp),
    // sliders (SliderTags.cpp).
    void tagLyedit(CScriptBlock &block, bool replay);
    void tagLysave(CScriptBlock &block, bool replay);
    void tagTakess(CScriptBlock &block, bool replay);
    void tagSavess(CScriptBlock &block, bool replay);
    void tagSlider(CScriptBlock &block, bool replay);
    void tagUidel(CScriptBlock &block, bool replay);
    // Sound tags (media/tags/SoundTags.cpp).
    void tagSplay(CScriptBlock &block, bool replay);
    void tagSfadeout(CScriptBlock &block, bool replay);
    void tagSxfade(CScriptBlock &block, bool replay);
    void tagSfade(CScriptBlock &block, bool replay);
    void tagSpan(CScriptBlock &block, bool replay);
    void tagSeplay(CScriptBlock &block, bool replay);
    void tagSefadeout(CScriptBlock &block, bool replay);
    void tagSefade(CScriptBlock &block, bool replay);
    void tagSepan(CScriptBlock &block, bool replay);
    void tagVoice(CScriptBlock &block, bool replay);
    void tagVoiceEnd(CScriptBlock &block, bool replay);
    // The video tag (media/tags/VideoTag.cpp).
    void tagVideo(CScriptBlock &block, bool replay);
    // HTTP requests (net/tags/HttpTags.cpp): httpget and httppost.
    void tagHttpget(CScriptBlock &block, bool replay);
    // Saving and loading (save/tags/SaveTags.cpp).
    void tagAutosave(CScriptBlock &block, bool replay);
    void tagSave(CScriptBlock &block, bool replay);
    void tagLoad(CScriptBlock &block, bool replay);
    // Debug tags (net/tags/DebugTags.cpp).
    void tagDebug(CScriptBlock &block, bool replay);
    void tagDebugprint(CScriptBlock &block, bool replay);
    void tagDebugreload(CScriptBlock &block, bool replay);
    // Remote save synchronisation (save/tags/UnisonTag.cpp).
    void tagUnison(CScriptBlock &block, bool replay);
    // Printing and the message flow (text/tags/MessageTags.cpp).
    void tagPrint(CScriptBlock &block, bool replay);
    void tagRt(CScriptBlock &block, bool replay);
    void tagRp(CScriptBlock &block, bool replay);
    void tagWait(CScriptBlock &block, bool replay);
    void tagScein(CScriptBlock &block, bool replay);
    void tagSceout(CScriptBlock &block, bool replay);
    // Fonts, tween sets, line-breaking rules, ruby and links (text/tags/FontTags.cpp).
    void tagFontdefault(CScriptBlock &block, bool replay);
    void tagFontinit(CScriptBlock &block, bool replay);
    void tagFont(CScriptBlock &block, bool replay);
    void tagFontEnd(CScriptBlock &block, bool replay);
    void tagScetween(CScriptBlock &block, bool replay);
    void tagProhibit(CScriptBlock &block, bool replay);
    void tagIndent(CScriptBlock &block, bool replay);
    void tagIndentmodify(CScriptBlock &block, bool replay);
    void tagWordparts(CScriptBlock &block, bool replay);
    void tagRuby(CScriptBlock &block, bool replay);
    void tagRubyEnd(CScriptBlock &block, bool replay);
    void tagLink(CScriptBlock &block, bool replay);
    void tagLinkEnd(CScriptBlock &block, bool replay);
    void tagLinkreset(CScriptBlock &block, bool replay);
    void tagLinkdisable(CScriptBlock &block, bool replay);
    // Message-layer switching and the click-wait glyph (text/tags/MessageLayerTags.cpp).
    void tagChgmsg(CScriptBlock &block, bool replay);
    void tagChgmsgEnd(CScriptBlock &block, bool replay);
    void tagGlyph(CScriptBlock &block, bool replay);
    // Modes and the back log (text/tags/ModeTags.cpp).
    void tagAutomode(CScriptBlock &block, bool replay);
    void tagSkip(CScriptBlock &block, bool replay);
    void tagAlreadyread(CScriptBlock &block, bool replay);
    void tagHide(CScriptBlock &block, bool replay);
    void tagBacklog(CScriptBlock &block, bool replay);
    void tagBackloglayer(CScriptBlock &block, bool replay);
    void tagWritebacklog(CScriptBlock &block, bool replay);
    void tagExec(CScriptBlock &block, bool replay);

    // Appends a copy of block to the current message layer's page records (not while
    // replaying).
    void recordPageBlock(const CScriptBlock &block, bool replay);
    // Hands text that the current message layer laid out to textObserver.
    void reportText(const std::string &text);
    // A new, empty back log styled after the current message layer, bound to this
    // interpreter's stage and voice playback.
    std::shared_ptr<CBackLog> makeBackLog();
    // Text input (text/tags/TextInputTags.cpp): the ime field or message-layer input, and the
    // input dialog.
    void tagIme(CScriptBlock &block, bool replay);
    void tagDialog(CScriptBlock &block, bool replay);

    // The engine layer at a dotted path below the stage's root (back lists), or null.
    std::shared_ptr<CVeltaneLayer> findLayer(const std::string &path) const;
    // findLayer, or the root itself for the path "!".
    std::shared_ptr<CVeltaneLayer> findLayerOrRoot(const std::string &path) const;
    // A layer event callback that hands a copy of handler to onLayerEvent. The copy is a
    // reaction: a marked one is kept in the foreign session's account while a callback holds
    // it; empty when the account refuses it.
    std::function<void()> makeLayerEventCallback(ILayer::EVENT_TYPE type, bool penetration,
                                                 const CScriptBlock &handler);
    // Before a tag makes a layer for block (and records block, unless it replays it): whether
    // the marked work running now has room for them in the foreign session's objects (the
    // refusal is remembered for the log); always for the game's own. A tag asks before it
    // changes anything, so that past the bound the layer in place stays.
    static bool mayMakeLayerFor(const CScriptBlock &block, bool replay);
    // Keeps handler, a block that a reaction runs, in the foreign session's account when it is
    // marked (trust::keepBlock); false when the account refuses it.
    bool keepReaction(CScriptBlock &handler) {
        return trust::keepBlock(markedSpending, trust::ObjectKind::Reaction, handler);
    }

    // Members, in this order, as the rest of the engine expects them.
    std::shared_ptr<CVeltaneInput> input;
    std::shared_ptr<CVeltaneTouch> touch;
    std::shared_ptr<CStage> stage;
    uint8_t clickHandledThisFrame = 0;
    uint8_t rolloverHandledThisFrame = 0;
    bool autoModeAllowed = false;
    bool autoMode = false;
    std::map<std::string, CIconInfo> autoModeIndicators;
    bool skipAllowed = true;
    bool commandSkip = false;
    bool controlSkip = false;
    bool avoidMode = false;
    // Per tag name, its handler and what it may do.
    struct TagEntry {
        TagHandler handler;
        trust::TagReach reach;
    };
    std::unordered_map<std::string, TagEntry> tagTable;
    std::shared_ptr<CVeltaneKeyConfig> keyConfig;
    TRect<int> textFieldRect;
    std::shared_ptr<CVeltaneVariables> variables;
    std::shared_ptr<CBackLog> backLog;
    std::shared_ptr<CSaveData> saveData;
    std::shared_ptr<CLua> lua;
    // What marked work keeps and writes while the game runs: shared with whoever counts it
    // (the Lua host, the surfaces, the save folder's writers), so it outlives each of them.
    std::shared_ptr<trust::CMarkedSpending> markedSpending = std::make_shared<trust::CMarkedSpending>();
    uint32_t frameCounter = 0;
    uint32_t frameTime = 0;
    std::vector<std::function<void()>> deferredCalls;
    // Told each text that a message window lays out, with the window's name (both in the
    // script's encoding); the headless driver prints them. Empty by default.
    std::function<void(const std::string &window, const std::string &text)> textObserver;
    std::mt19937 random;
    int scriptEncoding = 0;
    std::unordered_map<std::string, CLoadedScript> scriptCache;
    std::vector<std::string> macroFiles;
    std::map<std::string, std::unordered_set<int32_t>> readMarks;
    bool readTrackingEnabled = true;
    bool alreadyReadShown = false;
    CCaret caret;
    std::deque<CCaret> callStack;
    std::deque<CScriptBlock> pendingHandlers;
    uint8_t rightClickRequested = 0;
    uint8_t hideRequested = 0;
    uint8_t backLogRequested = 0;
    uint8_t rightClickAllowed = 0;
    std::string rightClickFile = "rclick.iet";
    bool inRightClick = false;
    int rightClickDepth = 0;
    // When the engine writes "autosave.dat" by itself (the autosave tag): only the game's own
    // code sets it; a foreign state's is not taken.
    int autosaveMode = 0;
    // Set by every load that loaded (a load tag, a restored state): the block that loaded is
    // the last the frame runs, so that a save standing on its own load reloads once a frame,
    // not for ever within one.
    bool loadEndsFrame = false;
    char formatBuffer[10240] = {};
    std::string logBuffer;
    int debugSkipTarget = 0;
    int debugMode = 0;
    int debugLevel = 0;
    // Dialog tag state.
    std::shared_ptr<CDialog> dialog;
    std::string dialogButtonVariable;
    std::string dialogTextVariable;
    // Whether the block that opened the dialog was marked: its answer is written as its was.
    bool dialogVariablesMarked = false;
    int dialogMaxLength = 0;
    uint8_t autoModeStopByClick = 1;
    uint8_t autoModeStopByStop = 1;
    std::vector<std::string> autoModeSyncSounds;
    bool skipUnread = false;
    std::string avoidImage;
    int avoidWindowButton = 0;
    // The avoid picture was named by marked work (a marked avoid tag, a foreign state): it is
    // decoded as marked work's picture. Kept in the saves that follow, as the blocks' marks are.
    bool avoidImageMarked = false;
    // Message-layer settings, kept for the text tags.
    std::string currentMessageLayer;
    // The names chgmsg left, innermost last.
    std::deque<std::string> messageLayerStack;
    std::shared_ptr<CFontProperty> defaultFont;
    // Per message layer, its font stack: the last entry is the style in force, and its
    // overflow decides whether text that does not fit turns the page.
    std::map<std::string, std::deque<CFontProperty>> fontStacks;
    // An open ruby tag: the text printed since, and the ruby over it.
    bool rubyOpen = false;
    std::string rubyBase;
    std::string rubyText;
    // Text tween sets per message layer: the reveal of printed text, the fade-out of a
    // cleared page, and the text's show and hide when the message window comes and goes.
    std::map<std::string, std::vector<CTextLayer::CTweenInfo>> textTweensIn;
    std::map<std::string, std::vector<CTextLayer::CTweenInfo>> textTweensOut;
    std::map<std::string, std::vector<CTextLayer::CTweenInfo>> textTweensShow;
    std::map<std::string, std::vector<CTextLayer::CTweenInfo>> textTweensHide;
    std::map<std::string, CGlyphInfo> glyphInfos;
    bool hideAllowed = false;
    std::set<std::string> hideLayers;
    bool backLogAllowed = false;
    std::string backLogMessageLayer = "backlog";
    // Whether rp adds back-log pages, and whether they keep their fonts.
    bool backLogWrite = true;
    bool backLogIncludeFont = true;
    std::set<std::string> backLogHideLayers;
    std::map<std::string, CIconInfo> backLogLayers;
    std::string shownGlyphLayer;
    std::shared_ptr<CVeltaneLayer> glyphHolder;
    int transitionTweenId = 0;
    // The tween set between tweenset and /tweenset (owned here until /tweenset registers it)
    // and the ids of the layers its tweens target.
    std::unique_ptr<CTweenQueue> openTweenQueue;
    std::set<std::string> openTweenLayerIds;
    // Set by a sync tween inside the open set: the wait begins at /tweenset, since waiting
    // earlier would keep /tweenset (and so the tween) from ever running. It receives the id
    // of the set, which the sync tween's completion compares with the caret's.
    std::shared_ptr<int32_t> openTweenSetWait;
    // Enters the wait of a sync lytween for the registered tween or tween set of this id, and
    // gives the id to the completion that ends the wait.
    void waitForTween(int tweenId, int32_t &completionId);
    std::shared_ptr<void> transition;
    int screenDirection = 0;
    int previousScreenDirection = 0;
    uint32_t cursorAutoHideMs = 0;
    uint32_t lastMouseMove = 0;
    std::map<int, CScriptBlock> pushHandlers;
    std::map<int, CScriptBlock> pushRepeatHandlers;
    CScriptBlock onAutoModeIn, onAutoModeOut, onCommandSkipIn, onCommandSkipOut, onControlSkipIn,
        onControlSkipOut, onHideIn, onHideOut, onBackLogIn, onBackLogOut;
    std::map<int, CScriptBlock> windowButtonHandlers;
    CScriptBlock defaultWindowButtonHandler;
    CScriptBlock directionHandler;
    std::shared_ptr<CSoundLoaders> soundLoaders;
    std::shared_ptr<CSoundPlayerFactory> soundPlayerFactory;
    std::shared_ptr<CSoundManager> bgmManager;
    std::shared_ptr<CSoundManager> seManager;
    // The music started last and the one an sxfade fades out (0: none); ids of bgmManager.
    int32_t currentMusicId = 0;
    int32_t previousMusicId = 0;
    // Effect channel name -> the id (of seManager) of the sound last started under it.
    std::map<std::string, int> seChannels;
    std::string onEnterFrame, onClickWaitIn, onClickWaitOut, onSave, onLoad, onInputEvent, onDebugSkipOut;
    // The Lua hooks above, each with its name as setEventHandler knows it, in the order of the
    // bits of markedHooks.
    std::vector<std::pair<std::string *, const char *>> luaHooks();
    // The hooks that run marked, as for a block a foreign save brought (see CLua::CMarkedRun):
    // those a foreign save named, and those that marked Lua code set. One bit per hook of
    // luaHooks(); saved with the game state.
    uint32_t markedHooks = 0;
    bool isHookMarked(const std::string &hook);
    void setHookMarked(const std::string &hook, bool marked);
    std::shared_ptr<CVeltaneHttp> http;
    std::shared_ptr<CDebugActorFactory> debugActorFactory;
    std::shared_ptr<CServerSocket> debugServer;
    // The open input of the ime tag: a text field, or typing into a message layer.
    std::shared_ptr<CTextField> textInputField;
    std::shared_ptr<CIme> textInputMethod;
    int videoSkipMode = 0;
    // The file the full-window video tag named last, as the scenario wrote it.
    std::string videoName;
    std::shared_ptr<CProcessCommunication> debugChannel;
    // The name of the debugging channel the debug tag opens (tests give their own).
    std::string debugChannelName = "Veltane_Debug";
    // The time marked blocks may take in one frame; asked before each block the run state
    // runs (tests set its clock).
    trust::CMarkedBudget markedBudget;
    // The account of the marked block whose tag runs now (set by dispatchTag around the
    // handler): what the tag itself works through (its var operations, a block it dispatches
    // in turn) counts there with its attributes. Null while no marked tag runs.
    trust::CMarkedCost *markedBlockCost = nullptr;
    // Set by the mouse tag's hide; the main window then leaves the cursor hidden.
    bool cursorHidden = false;

    // The main window's handle (NullWindow without one): the owner of the engine's questions.
    platform::WindowId getWindowId() const;

private:
    // One pass of the state loop: go on, set the stop flag, or end the frame.
    enum class PassResult { Continue, Stop, EndFrame };
    PassResult runPass(uint32_t now);
    PassResult runBlockPass();
    PassResult runWaitPass(uint32_t now);
    PassResult runTransitionWaitPass();
    PassResult runHidePass();
    PassResult runBackLogPass();
    PassResult runVideoPass();
    PassResult runHttpPass();
    PassResult enterHide();
    PassResult enterBackLog();
    void leaveHide();
    void leaveBackLog();
    void endDebugSkip();
    // False when the mode keys end the frame.
    bool handleModeKeys();
    // Drops every loaded script and loads the scripts of the call stack and the current one
    // again; with showDialog the notice box follows.
    void reloadScripts(bool showDialog);
    // A Lua hook by name; on an error the line is logged and the hook dropped.
    void callLuaHook(std::string &hook, const char *label);
    // The autosave of a click wait or stop (skipped while skipping).
    void autosave();
    // Shows the text printed so far with the current list, or the skip list while skipping.
    void startShowingText();
    // Dragging on the whole layer tree, faded layers, message-layer links and text tweens.
    void fadeMessageWindow(const std::set<std::string> &layers, bool out);
    // A layer under the stage's root by dotted name, or null.
    std::shared_ptr<CVeltaneLayer> findStageLayer(const std::string &name) const;
    void suspendDragging(bool on);
    void fillTagTable();
    // Long presses of the touch object are allowed only in a click wait with auto mode.
    void setLongPressEnabled(bool enabled);
    // Reads a whole script file; true when it cannot be opened.
    // Reads a script file whole; true on failure, with inSaveFolder set when what opened lies in
    // the save folder (trust::mayRunAsScript).
    bool readScriptFile(const std::string &name, std::string &data, bool &inSaveFolder);
    // Formats one line: indentation, optional position prefix and tag text, message.
    void emitLine(const std::string &prefix, const char *format, va_list args);
    void callMacro(CScriptBlock &block);
    // "file(line): " of the block at this index of the caret's script, "" when there is none.
    std::string scriptPositionText(int32_t index) const;

    CGameWindow *window;
    bool inLogFilter = false;
    // Blocks run in the current frame, and whether reaching kMaxBlocksPerFrame was logged.
    uint32_t blocksThisFrame = 0;
    bool blockBudgetReported = false;
};

// A new object-stream writer with the default initial size, for in-memory save and restore.
std::shared_ptr<CSerializer> makeSerializer();

} // namespace veltane
