// Headless test harness of the interpreter: a CVeltane without a window, a temporary game
// data folder that scripts are written into, a fixed clock and seed, and helpers that
// dispatch scenario text and dump variables and log lines.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "input/FakeInputSampler.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "media/SoundManager.h"
#include "platform/MessageBox.h"
#include "trust/Question.h"
#include "trust/SaveFailureNotice.h"
#include "platform/NullAudioDevice.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "text/Font.h"
#include "text/LinkableTextLayer.h"

namespace veltane::test {

// The window id the harness's input objects treat as the game window.
constexpr platform::WindowId HARNESS_WINDOW = 1;

// A Lua host that records what the interpreter asks of it and answers as told.
class CRecordingLua : public CLua {
public:
    explicit CRecordingLua(CVeltane *owner) : CLua(owner) {}

    bool runString(const std::string &source) override;
    bool callTagFilter(const CScriptBlock &block, int &result) override;
    bool callEventFilter(const CScriptBlock &handler, int &result) override;
    bool callLogFilter(const std::string &line, int &result) override;
    bool callFunction(const std::string &name, const std::map<std::string, std::string> &args) override;
    bool callFunctionNoArgs(const std::string &name) override;

    std::vector<std::string> chunks;             // every runString source, in call order
    std::vector<std::string> filteredTags;       // tag names offered to the tag filter
    std::string failChunkContaining;             // runString fails for sources holding this
    std::map<std::string, int> tagFilterResults; // tag name -> filter answer
    int eventFilterResult = 0;
    bool eventFilterFails = false;
    std::string dropLogLinesContaining;              // the log filter suppresses such lines
    std::function<void(const CScriptBlock &)> onTag; // called for every tag the filter sees
    std::vector<std::string> events;                 // handler names offered to the event filter
    std::vector<std::string> calls;                  // functions called (name, or name(k=v,...))
    std::string failFunction;                        // calls of this function fail
};

// A message layer whose printed text keeps appearing until its reveal is completed.
class CFakeTextLayer : public CLinkableTextLayer {
public:
    explicit CFakeTextLayer(std::shared_ptr<IGraphicsRenderer> renderer)
        : CLinkableTextLayer(nullptr, std::move(renderer)) {}
    // A continued reveal shows printed text; a fresh one is the show or hide set of the
    // message window.
    void startTextTween(const std::vector<CTweenInfo> &, bool continued) override {
        if (!continued) {
            ++textTweenStarts;
            return;
        }
        ++showStarts;
        if (printing)
            appearing = true;
    }
    void stopTextTweens() override {
        ++stops;
        appearing = false;
    }
    void resetTextTweens() override { ++resets; }
    bool isTextTweenDone() override { return !appearing; }
    void enableLinks() override { linksEnabled = true; }
    void disableLinks() override { linksEnabled = false; }
    bool areLinksEnabled() const { return linksEnabled; }

    bool printing = true; // the next reveal of printed text leaves text appearing
    bool appearing = false;
    bool linksEnabled = true;
    int showStarts = 0;
    int textTweenStarts = 0;
    int stops = 0;
    int resets = 0;
};

// A sound manager whose listed ids play (once) until the test stops them; it keeps the
// channel gains (key 1) it is given.
class CFakeSoundManager : public CSoundManager {
public:
    CFakeSoundManager() : CSoundManager(nullptr, nullptr) {}
    int32_t getPlayState(int32_t id) const override { return playing.count(id) ? 1 : 0; }
    int32_t getVolume(int32_t id, int32_t key) const override {
        auto it = volumes.find(id);
        return key != KEY_CHANNEL_GAIN || it == volumes.end() ? 1000 : it->second;
    }
    void setVolume(int32_t id, int32_t key, int32_t volume, int32_t) override {
        if (key == KEY_CHANNEL_GAIN)
            volumes[id] = volume;
    }

    std::set<int> playing;
    std::map<int, int> volumes;
};

// The interpreter's save data with counters of what the interpreter asked of it; every call
// is passed on, so files are written and read as without it.
class CRecordingSaveData : public CSaveData {
public:
    explicit CRecordingSaveData(CVeltane *owner) : CSaveData(owner, owner->markedSpending) {}
    void save(bool withBackLog, bool force, const std::string &slotFile) override {
        lastWithBackLog = withBackLog;
        lastForce = force;
        lastSlotFile = slotFile;
        ++saveRequests;
        CSaveData::save(withBackLog, force, slotFile);
    }
    void serializeState(CSerializer &serializer, bool withBackLog) override {
        ++stateWrites;
        CSaveData::serializeState(serializer, withBackLog);
    }
    void restoreState(CSerializer &serializer, uint32_t fileVersion = SAVE_VERSION,
                      bool foreign = false) override {
        ++stateRestores;
        lastRestoreForeign = foreign;
        CSaveData::restoreState(serializer, fileVersion, foreign);
    }
    void replay(const CScriptBlock &block) override {
        replayed.push_back(block.name + ":" +
                           (block.attributes.count("id") ? block.attributes.at("id") : ""));
        CSaveData::replay(block);
    }

    int saveRequests = 0;
    int stateWrites = 0;
    int stateRestores = 0;
    // Whether the last restore read a foreign state.
    bool lastRestoreForeign = false;
    bool lastWithBackLog = false;
    bool lastForce = false;
    std::string lastSlotFile;
    // "name:id" of every block a restore offered for replay, in order.
    std::vector<std::string> replayed;
};

// A game data folder and a save folder ("SaveDataPath") that outlive the harnesses that use
// them, so that a test can start a second engine over what the first one left, and the
// player's data folder that holds the installation key those engines sign with. All are
// removed when this object goes.
class CHarnessFolders {
public:
    CHarnessFolders();
    ~CHarnessFolders();
    CHarnessFolders(const CHarnessFolders &) = delete;
    CHarnessFolders &operator=(const CHarnessFolders &) = delete;

    std::string game;
    std::string save;
    // The engine's data folder of the harnesses made from now on (a folder of the game's
    // temporary folder, outside the save folder). Another name here makes the next engine
    // another installation, with a key of its own.
    std::string playerData;
    // The bytes of a file below the save folder ("" when it is missing), and whether it exists.
    std::string readSave(const std::string &name) const;
    bool hasSave(const std::string &name) const;
    void writeSave(const std::string &name, const std::string &bytes) const;
};

// While it lives, the engine's yes/no questions (a foreign save's, for one) are answered with
// answer instead of the player, each counted with its text; afterwards nobody answers, and an
// engine without a display takes No.
class CQuestionAnswers {
public:
    explicit CQuestionAnswers(bool answer) {
        trust::setQuestionHook([this, answer](const std::string &text, const std::string &) {
            questions.push_back(text);
            return answer;
        });
    }
    ~CQuestionAnswers() { trust::setQuestionHook(nullptr); }
    CQuestionAnswers(const CQuestionAnswers &) = delete;
    CQuestionAnswers &operator=(const CQuestionAnswers &) = delete;

    std::vector<std::string> questions;
};

// While it lives, the notices of saves that could not be written are taken instead of the
// player, each kept with its text and caption; afterwards they are shown again.
class CSaveFailureNotices {
public:
    CSaveFailureNotices() {
        trust::setSaveFailureNoticeHook([this](const std::string &text, const std::string &caption) {
            texts.push_back(text);
            captions.push_back(caption);
        });
    }
    ~CSaveFailureNotices() { trust::setSaveFailureNoticeHook(nullptr); }
    CSaveFailureNotices(const CSaveFailureNotices &) = delete;
    CSaveFailureNotices &operator=(const CSaveFailureNotices &) = delete;

    std::vector<std::string> texts;
    std::vector<std::string> captions;
};

// While it lives, the message layers the stage makes lay text out with FixedFont alone, so
// that where text breaks and overflows can be computed. Make it before the harness boots.
class CFixedMessageFonts {
public:
    CFixedMessageFonts();
    ~CFixedMessageFonts();
    CFixedMessageFonts(const CFixedMessageFonts &) = delete;
    CFixedMessageFonts &operator=(const CFixedMessageFonts &) = delete;

private:
    std::function<FontList()> previous;
};

// Which Lua host the harness's interpreter talks to.
enum class HarnessLua {
    Recording, // a CRecordingLua that answers as the test tells it
    Real,      // the interpreter's own CLua with a live Lua state
};

class CVeltaneHarness {
public:
    // code is the process-wide character-set code for the test (restored afterwards);
    // window, when given, is the interpreter's main window (its input stays the harness's).
    explicit CVeltaneHarness(int code = 2, CGameWindow *window = nullptr,
                             HarnessLua luaHost = HarnessLua::Recording);
    // Over the given game and save folders (the save folder becomes "SaveDataPath") and their
    // player's data folder; they are left in place when the harness goes. Without them the
    // game folder is a new temporary one, and saves and the installation key go there.
    explicit CVeltaneHarness(const CHarnessFolders &folders, int code = 2,
                             HarnessLua luaHost = HarnessLua::Recording);
    ~CVeltaneHarness();
    CVeltaneHarness(const CVeltaneHarness &) = delete;
    CVeltaneHarness &operator=(const CVeltaneHarness &) = delete;

    CVeltane &veltane() { return *interpreter; }
    // The recording save data the interpreter uses.
    CRecordingSaveData &saves() { return *recordingSaves; }
    // The audio device the interpreter's sounds play through; time moves on it only when the
    // test advances it (runFrame does not).
    platform::CNullAudioDevice &audio() { return *audioDevice; }
    // The recording host (HarnessLua::Recording only).
    CRecordingLua &lua() { return *recordingLua; }
    // The host the interpreter uses, recording or real.
    CLua &luaHost() { return *interpreter->lua; }
    const std::string &gameFolder() const { return folder; }

    // Scripted input: the keys (virtual-key codes) held down in the next sample; sampling
    // advances the clock by one 16 ms frame and updates the interpreter's input.
    FakeInputSampler &inputSampler() { return sampler; }
    void sampleInput(const std::set<int> &keysDown);
    bool roleFired(int role);

    // Writes a loose file (engine-encoded name, relative to the game data folder).
    void writeFile(const std::string &name, const std::string &bytes);
    // Writes a script and loads it into the interpreter's cache; false on success, as
    // CVeltane::loadScript.
    bool loadText(const std::string &name, const std::string &scenario);
    // The millisecond clock every engine part reads.
    void setTime(uint32_t ms);
    // Writes the main archive "root.pfs" of the game data folder with these entries
    // (engine-encoded names) and makes it the one the engine reads.
    void writeArchive(const std::vector<std::pair<std::string, std::string>> &entries, int version = 6);
    // Turns on debug mode 2 at the given level so log lines are collected.
    void collectLog(int level);
    // The collected log lines (without their line feeds); clears the collection.
    std::vector<std::string> takeLogLines();

    // Writes the boot script, names it in the settings and starts the interpreter as the
    // main window does (initialize without kept globals); the result is initialize's.
    bool boot(const std::string &scenario, const std::string &name = "main.iet");
    // One frame: the keys (virtual-key codes) held in it, the clock advanced by 16 ms, then
    // CVeltane::update with the new time.
    void runFrame(const std::set<int> &keysDown = {});
    // A press: one frame with the key down, one with it released.
    void press(int key);
    // Makes a fake text layer the current message layer (after boot, which makes them anew).
    CFakeTextLayer &installTextLayer();
    int32_t status() { return interpreter->caret.status; }

    // Parses scenario text and dispatches every block in order (line numbers as parsed).
    void dispatchText(const std::string &scenario);
    void dispatch(const CScriptBlock &block) { interpreter->dispatchTag(false, block); }
    // "name=value" lines of every global variable, in name order.
    std::string dumpVariables();
    std::string getString(const std::string &name);

private:
    FakeInputSampler sampler;
    std::string folder;
    std::string previousFolder;
    std::string previousRootPack;
    std::string previousDataFolder;
    int previousCode;
    std::shared_ptr<platform::CNullAudioDevice> audioDevice;
    std::unique_ptr<CVeltane> interpreter;
    std::shared_ptr<CRecordingLua> recordingLua;
    std::shared_ptr<CRecordingSaveData> recordingSaves;
    bool ownsFolder = true;

    void start(CGameWindow *window, HarnessLua luaHost);
};

} // namespace veltane::test
