// Headless test harness of the interpreter: a CVeltane without a window, a temporary game
// data folder that scripts are written into, a fixed clock and seed, and helpers that
// dispatch scenario text and dump variables and log lines.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/FakeInputSampler.h"
#include "lua/Lua.h"
#include "script/Veltane.h"
#include "script/VeltaneVariables.h"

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

    std::vector<std::string> chunks;             // every runString source, in call order
    std::vector<std::string> filteredTags;       // tag names offered to the tag filter
    std::string failChunkContaining;             // runString fails for sources holding this
    std::map<std::string, int> tagFilterResults; // tag name -> filter answer
    int eventFilterResult = 0;
    bool eventFilterFails = false;
    std::string dropLogLinesContaining; // the log filter suppresses such lines
};

class CVeltaneHarness {
public:
    // code is the process-wide character-set code for the test (restored afterwards).
    explicit CVeltaneHarness(int code = 2);
    ~CVeltaneHarness();
    CVeltaneHarness(const CVeltaneHarness &) = delete;
    CVeltaneHarness &operator=(const CVeltaneHarness &) = delete;

    CVeltane &veltane() { return *interpreter; }
    CRecordingLua &lua() { return *recordingLua; }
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
    int previousCode;
    std::unique_ptr<CVeltane> interpreter;
    std::shared_ptr<CRecordingLua> recordingLua;
};

} // namespace veltane::test
