// Headless interpreter harness shared by the interpreter and tag tests.
#include "common/VeltaneHarness.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/FixedFont.h"
#include "display/TweenRegistry.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneParser.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/InstallationKey.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "script/VeltaneInput.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane::test {

// Every chunk is recorded. The return follows the rule of all these recording calls: true means
// failure, with errorText set. An empty failChunkContaining never fails a chunk.
bool CRecordingLua::runString(const std::string &source) {
    chunks.push_back(source);
    if (!failChunkContaining.empty() && source.find(failChunkContaining) != std::string::npos) {
        errorText = "chunk failed";
        return true;
    }
    return false;
}

// onTag runs before the lookup, so it sees the tag even when no result is listed. Unlisted tags
// get 0, and the filter never fails.
bool CRecordingLua::callTagFilter(const CScriptBlock &block, int &result) {
    filteredTags.push_back(block.name);
    if (onTag)
        onTag(block);
    auto it = tagFilterResults.find(block.name);
    result = it == tagFilterResults.end() ? 0 : it->second;
    return false;
}

// result is set before the failure check, so the caller gets eventFilterResult on failure too.
bool CRecordingLua::callEventFilter(const CScriptBlock &handler, int &result) {
    events.push_back(handler.name);
    result = eventFilterResult;
    if (eventFilterFails) {
        errorText = "event filter failed";
        return true;
    }
    return false;
}

// std::map orders the arguments by key and each one ends with a comma: f with a=1 and b=2 records
// "f(a=1,b=2,)". errorText is set on every call, but it is reported only when the name matches
// failFunction.
bool CRecordingLua::callFunction(const std::string &name, const std::map<std::string, std::string> &args) {
    std::string call = name + "(";
    for (const auto &arg : args)
        call += arg.first + "=" + arg.second + ",";
    calls.push_back(call + ")");
    errorText = "function failed";
    return name == failFunction;
}

// Only the bare name is recorded, so a hook stays distinct from a call with no arguments, which
// records "f()".
bool CRecordingLua::callFunctionNoArgs(const std::string &name) {
    calls.push_back(name);
    errorText = "hook failed";
    return name == failFunction;
}

// result 1 drops the line and 0 keeps it. An empty dropLogLinesContaining keeps every line.
bool CRecordingLua::callLogFilter(const std::string &line, int &result) {
    result = !dropLogLinesContaining.empty() && line.find(dropLogLinesContaining) != std::string::npos;
    return false;
}

namespace {

// Falls back to "/tmp" when mkdtemp fails. Each remover checks for "/tmp" first, so the shared
// folder is never deleted.
std::string makeTemporaryFolder() {
    char pattern[] = "/tmp/veltane-harness-XXXXXX";
    const char *made = mkdtemp(pattern);
    return made ? made : "/tmp";
}

} // namespace

// save and playerData are built from game, so all three go when game is removed. This relies on
// game being declared before them.
CHarnessFolders::CHarnessFolders()
    : game(makeTemporaryFolder()), save(game + "/save"), playerData(game + "/player") {
    std::filesystem::create_directories(save);
}

CHarnessFolders::~CHarnessFolders() {
    std::error_code ignored;
    if (game != "/tmp")
        std::filesystem::remove_all(game, ignored);
}

// A missing file reads as an empty string.
std::string CHarnessFolders::readSave(const std::string &name) const {
    std::ifstream in(save + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool CHarnessFolders::hasSave(const std::string &name) const {
    return std::filesystem::exists(save + "/" + name);
}

// The pack caches are cleared so the engine sees the new file and not a cached "missing".
void CHarnessFolders::writeSave(const std::string &name, const std::string &bytes) const {
    std::filesystem::path path(save + "/" + name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    clearPackCaches();
}

// Keeps the previous factory for the destructor, so nested instances restore in reverse order.
CFixedMessageFonts::CFixedMessageFonts() : previous(stageRendererFactories().makeMessageFonts) {
    stageRendererFactories().makeMessageFonts = [] { return FontList{std::make_shared<FixedFont>()}; };
}

CFixedMessageFonts::~CFixedMessageFonts() {
    stageRendererFactories().makeMessageFonts = previous;
}

// The player data folder lies inside the harness's own folder, so it is removed with it. The
// setter returns the previous folder, which the destructor restores.
CVeltaneHarness::CVeltaneHarness(int code, CGameWindow *window, HarnessLua luaHost)
    : previousCode(getCharsetCode()) {
    setCharsetCode(code);
    folder = makeTemporaryFolder();
    previousDataFolder = platform::setEngineDataFolder(folder + "/player");
    start(window, luaHost);
}

// ownsFolder is false, so the shared folders outlive the harness. SaveDataPath is set before start
// makes the interpreter.
CVeltaneHarness::CVeltaneHarness(const CHarnessFolders &folders, int code, HarnessLua luaHost)
    : previousCode(getCharsetCode()) {
    setCharsetCode(code);
    folder = folders.game;
    ownsFolder = false;
    CDynamicVariables::instance().setString("SaveDataPath", folders.save);
    previousDataFolder = platform::setEngineDataFolder(folders.playerData);
    start(nullptr, luaHost);
}

// Fixed clocks (1000 ms and a fixed wall time) and the previous game folder and root pack are
// recorded here for the destructor to undo.
void CVeltaneHarness::start(CGameWindow *window, HarnessLua luaHost) {
    previousFolder = platform::getGameDataFolder();
    platform::setGameDataFolder(folder);
    previousRootPack = getRootPackPath();
    clearPackCaches();
    platform::setTestTimeMs(1000);
    platform::setTestWallClockSeconds(1700000000);
    sampler.foreground = HARNESS_WINDOW;
    platform::setInputSampler(&sampler);
    audioDevice = std::make_shared<platform::CNullAudioDevice>();
    platform::setAudioDevice(audioDevice);
    interpreter = std::make_unique<CVeltane>(window);
    // Headless: the interpreter has no window, so its input objects are remade for the
    // harness's window id on the scripted sampler (old ones first, so the new input becomes
    // the process's current one).
    interpreter->keyConfig.reset();
    // The window's handler of the old touch object (made when a touch device exists) goes
    // with it.
    if (window)
        window->removeMessageHandler(interpreter->touch.get());
    interpreter->touch.reset();
    interpreter->input.reset();
    interpreter->input = std::make_shared<CVeltane::CVeltaneInput>(HARNESS_WINDOW, &sampler);
    interpreter->touch = std::make_shared<CVeltaneTouch>(HARNESS_WINDOW, &sampler, interpreter->input.get());
    interpreter->keyConfig = std::make_shared<CVeltane::CVeltaneKeyConfig>(interpreter->input.get());
    // A fixed seed makes random results the same on every run.
    interpreter->seedRandom(5489u);
    // Marked blocks take no time by the harness's clock, so how many of them run in a frame
    // does not depend on the machine's speed or load (a loaded machine running the sanitizer
    // build made a marked call's blocks wait for later frames). Tests of the frame's budget
    // set a clock of their own.
    interpreter->markedBudget.setClockForTests([] { return 1u; });
    // Only Recording replaces the interpreter's Lua host. Save data is recorded in every case.
    if (luaHost == HarnessLua::Recording) {
        recordingLua = std::make_shared<CRecordingLua>(interpreter.get());
        interpreter->lua = recordingLua;
    }
    recordingSaves = std::make_shared<CRecordingSaveData>(interpreter.get());
    interpreter->saveData = recordingSaves;
}

// The interpreter goes first, then the audio device, dynamic variables and sampler it used. Then
// each global setting is given back.
CVeltaneHarness::~CVeltaneHarness() {
    // Tweens may hold callbacks into the interpreter; none may outlive it.
    deleteAllTweens();
    interpreter.reset();
    platform::setAudioDevice(nullptr);
    CDynamicVariables::destroyInstance();
    platform::setInputSampler(nullptr);
    platform::setGameDataFolder(previousFolder);
    platform::setEngineDataFolder(previousDataFolder);
    setRootPackPath(previousRootPack);
    clearPackCaches();
    platform::clearTestTimeMs();
    platform::clearTestWallClock();
    setCharsetCode(previousCode);
    std::error_code ignored;
    if (ownsFolder && folder != "/tmp")
        std::filesystem::remove_all(folder, ignored);
}

// Moves the clock 16 ms and updates only the input, not a whole interpreter frame.
void CVeltaneHarness::sampleInput(const std::set<int> &keysDown) {
    sampler.keysDown = keysDown;
    platform::advanceTestTimeMs(16);
    interpreter->input->update(platform::getTimeMs());
}

bool CVeltaneHarness::roleFired(int role) {
    return interpreter->keyConfig->isTriggered(role);
}

void CVeltaneHarness::writeFile(const std::string &name, const std::string &bytes) {
    std::filesystem::path path(platform::toOsPath(name, getCharsetCode()));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The loose-file lookup caches folder listings and missing names.
    clearPackCaches();
}

// loadScript takes a non-const reference, so a copy of the name is passed.
bool CVeltaneHarness::loadText(const std::string &name, const std::string &scenario) {
    writeFile(name, scenario);
    std::string loaded = name;
    return interpreter->loadScript(loaded);
}

void CVeltaneHarness::setTime(uint32_t ms) {
    platform::setTestTimeMs(ms);
}

// writePackArchive returns true on failure. The root pack path is set even then, so the test goes
// on and reports the failure.
void CVeltaneHarness::writeArchive(const std::vector<std::pair<std::string, std::string>> &entries,
                                   int version) {
    std::vector<PackWriterEntry> packEntries;
    for (const auto &entry : entries)
        packEntries.push_back(PackWriterEntry{entry.first, entry.second, std::string()});
    PackWriterOptions options;
    options.version = version;
    const std::string osPath = folder + "/root.pfs";
    std::string error;
    if (writePackArchive(osPath, packEntries, options, &error))
        ADD_FAILURE() << "archive not written: " << error;
    setRootPackPath(osPath);
    clearPackCaches();
}

void CVeltaneHarness::collectLog(int level) {
    interpreter->debugMode = 2;
    interpreter->debugLevel = level;
}

// Splits on '\n'. A trailing newline adds no empty line, but "a\n\nb" gives "a", "", "b". Clearing
// the buffer makes the next call return only new lines.
std::vector<std::string> CVeltaneHarness::takeLogLines() {
    std::vector<std::string> lines;
    const std::string &text = interpreter->getLogBuffer();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    interpreter->clearLogBuffer();
    return lines;
}

// ini.Boot names the script that initialize starts from.
bool CVeltaneHarness::boot(const std::string &scenario, const std::string &name) {
    writeFile(name, scenario);
    CDynamicVariables::instance().setString("ini.Boot", name);
    return interpreter->initialize(false);
}

void CVeltaneHarness::runFrame(const std::set<int> &keysDown) {
    sampler.keysDown = keysDown;
    platform::advanceTestTimeMs(16);
    interpreter->update(platform::getTimeMs());
}

// One frame with the key down, then one with nothing held: the key is pressed and released over 32
// ms of test time.
void CVeltaneHarness::press(int key) {
    runFrame({key});
    runFrame();
}

// The fake replaces the current message layer and is activated. The returned reference lives as
// long as the stage keeps the layer.
CFakeTextLayer &CVeltaneHarness::installTextLayer() {
    CStage &stage = *interpreter->stage;
    auto layer = std::make_shared<CFakeTextLayer>(stage.getRenderer());
    stage.getMessageLayers()[interpreter->currentMessageLayer].layer = layer;
    stage.activateMessageLayer(interpreter->currentMessageLayer, 0);
    return *layer;
}

// Each parsed block is dispatched directly as a tag, without loading a script file.
void CVeltaneHarness::dispatchText(const std::string &scenario) {
    CVeltaneParser parser;
    parser.setText(scenario.c_str());
    parser.parse();
    for (const auto &block : parser.getBlocks())
        interpreter->dispatchTag(false, *block);
}

// std::map sorts by name, so the dump lists one "name=value" line per variable in name order.
std::string CVeltaneHarness::dumpVariables() {
    std::map<std::string, std::string> all;
    interpreter->variables->listAsText(all);
    std::string text;
    for (const auto &entry : all)
        text += entry.first + "=" + entry.second + "\n";
    return text;
}

std::string CVeltaneHarness::getString(const std::string &name) {
    return interpreter->variables->getString(name);
}

} // namespace veltane::test
