// Start-up and reset of the interpreter: system variables, volumes, what a reset keeps and
// what it puts back, and the debug channel's last message.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "resource/DynamicVariables.h"
#include "save/SaveData.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"

namespace veltane {
namespace {

using test::CFakeSoundManager;
using test::CVeltaneHarness;

// System variable names the first start must remove; the test fills each one before boot, so a
// name still found afterwards means the start kept it.
const char *const kErasedOnStart[] = {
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

// Boots a script that only stops. It then checks the published system variables, the removed
// names, an s. variable set by the user, the caret at the start of the boot file and the two
// message layers.
TEST(VeltaneStartup, FirstStartPublishesTheSystemVariables) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // These are set before boot, so the find() checks further down show that the start erased
    // them, not that they never existed.
    for (const char *name : kErasedOnStart)
        v.variables->setString(name, "left by another platform");
    // This s. name is not in the erase list, so it must come through the start with its value
    // unchanged.
    v.variables->setString("s.keep", "kept");
    // boot returns false on success here; a failed start stops the test at this line.
    ASSERT_FALSE(harness.boot("[stop]\n"));
    // Values are compared as text through getString, so volumes read "1000" and version numbers
    // read as strings.
    const std::pair<const char *, const char *> expected[] = {
        {"s.engineversion", "3248"},
        {"s.builddate", "Mon Jan 6 19:35:50 2025"},
        {"s.minimumsupportversion", "1103"},
        {"s.savedataversion", "1003"},
        {"s.windowsversion", "10.0"},
        {"s.status.automode", "0"},
        {"s.status.commandskip", "0"},
        {"s.status.controlskip", "0"},
        {"s.status.alreadyread", "0"},
        {"s.status.avoid", "0"},
        {"s.status.windowbutton", "0"},
        {"s.bgmvol", "1000"},
        {"s.sevol", "1000"},
        {"s.videovol", "1000"},
        {"s.automodewait", "1000"},
        {"s.keep", "kept"},
    };
    // Streaming the name into each check makes a failure report which variable differed.
    for (const auto &entry : expected)
        EXPECT_EQ(v.variables->getString(entry.first), entry.second) << entry.first;
    EXPECT_FALSE(v.variables->getString("s.copyright").empty());
    EXPECT_TRUE(v.variables->find("s.windowstouch"));
    for (const char *name : kErasedOnStart)
        EXPECT_FALSE(v.variables->find(name)) << name;
    // After start the caret is at block 0 of main.iet in the run state, and macro.iet is the only
    // macro file.
    EXPECT_EQ(v.caret.fileName, "main.iet");
    EXPECT_EQ(v.caret.index, 0);
    EXPECT_EQ(v.caret.status, CVeltane::STATUS_RUN);
    EXPECT_EQ(v.macroFiles, std::vector<std::string>{"macro.iet"});
    // Two message layers are expected, one keyed "backlog" and one keyed by the empty string.
    EXPECT_TRUE(v.stage->getMessageLayers().count("backlog"));
    EXPECT_TRUE(v.stage->getMessageLayers().count(""));
}

// Points ini.Boot at a file the harness never wrote; initialize then returns true, which is the
// failure result.
TEST(VeltaneStartup, MissingBootScriptFailsTheStart) {
    CVeltaneHarness harness;
    // The setting goes into the shared CDynamicVariables instance that initialize reads the boot
    // file name from.
    CDynamicVariables::instance().setString("ini.Boot", "absent.iet");
    EXPECT_TRUE(harness.veltane().initialize(false));
}

// Changes one piece of each kind of state after boot, runs a frame and dispatches [reset].
// Variables prefixed s. and g. survive, and the kept volume is applied again. Unprefixed
// variables, key bindings, the macro list, handlers, the right-click file and SE channels go back
// to their start values.
TEST(VeltaneStartup, ResetKeepsTheScenarioVolumesAndRestoresTheDefaults) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    ASSERT_FALSE(harness.boot("[stop]\n"));
    // Captured after boot, so the reset is compared against the start-up bindings rather than an
    // empty set.
    const auto defaultBindings = v.keyConfig->getBindings();
    v.variables->setInt("s.bgmvol", 400);
    v.variables->setInt("g.seen", 3);
    // An unprefixed variable; the reset removes it entirely instead of zeroing it.
    v.variables->setInt("plain", 7);
    v.keyConfig->configureRole(0, {90});
    v.macroFiles.push_back("more.iet");
    v.onHideIn = CScriptBlock("hidein", "label", "x", 0);
    v.windowButtonHandlers[0] = CScriptBlock("close", "label", "y", 0);
    v.rightClickFile = "other.iet";
    v.seChannels["voice"] = 3;
    // Taking the save count after a frame keeps any save made by that frame out of the reset's
    // count.
    harness.runFrame();
    const int saves = harness.saves().saveRequests;

    harness.dispatchText("[reset]\n");
    // The reset adds exactly one save request, and that request is forced.
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    EXPECT_TRUE(harness.saves().lastForce);
    // 400 survives both as the variable and as the music manager's master volume.
    EXPECT_EQ(v.variables->getString("s.bgmvol"), "400");
    EXPECT_EQ(v.bgmManager->getMasterVolume(), 400);
    EXPECT_EQ(v.variables->getString("g.seen"), "3");
    EXPECT_FALSE(v.variables->find("plain"));
    EXPECT_EQ(v.keyConfig->getBindings(), defaultBindings);
    EXPECT_EQ(v.macroFiles, std::vector<std::string>{"macro.iet"});
    EXPECT_TRUE(v.onHideIn.name.empty());
    EXPECT_TRUE(v.windowButtonHandlers.empty());
    EXPECT_EQ(v.rightClickFile, "rclick.iet");
    EXPECT_TRUE(v.seChannels.empty());
    EXPECT_EQ(v.caret.fileName, "main.iet");
    EXPECT_EQ(v.caret.index, 0);
}

// Only channels 1 and 2 are marked playing, and only "gain" and "stopped" have s.segain variables.
// applyVolumes sets the master volumes from s.sevol and s.bgmvol and each channel's gain from its
// own variable when one exists. Channels that are no longer playing leave seChannels.
TEST(VeltaneStartup, VolumesFollowTheirVariables) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    ASSERT_FALSE(harness.boot("[stop]\n"));
    auto sound = std::make_shared<CFakeSoundManager>();
    // The fake replaces the SE manager, so playing channels can be set and per-channel volumes
    // read back.
    v.seManager = sound;
    v.seChannels = {{"nogain", 1}, {"gain", 2}, {"stopped", 3}};
    sound->playing = {1, 2};
    v.variables->setInt("s.segain.gain", 300);
    v.variables->setInt("s.segain.stopped", 200);
    v.variables->setInt("s.sevol", 600);
    // Zero must reach the music manager as a volume of 0.
    v.variables->setInt("s.bgmvol", 0);
    v.applyVolumes();
    EXPECT_EQ(sound->getMasterVolume(), 600);
    EXPECT_EQ(v.bgmManager->getMasterVolume(), 0);
    // A channel without its gain variable keeps its volume instead of being muted.
    EXPECT_EQ(sound->getVolume(1, CSoundManager::KEY_CHANNEL_GAIN), 1000);
    EXPECT_EQ(sound->getVolume(2, CSoundManager::KEY_CHANNEL_GAIN), 300);
    // Channel 3 has a gain variable of 200, but it is not playing, so its volume stays at 1000 and
    // it is removed from the map below.
    EXPECT_EQ(sound->getVolume(3, CSoundManager::KEY_CHANNEL_GAIN), 1000);
    // The channel whose sound stopped is dropped; the others stay.
    EXPECT_EQ(v.seChannels, (std::map<std::string, int>{{"gain", 2}, {"nogain", 1}}));
}

// The harness is built with 0, so scriptEncoding starts at 0 and the conversion changes the bytes
// in both directions. With scriptEncoding at 2, toScriptEncoding returns its input unchanged.
TEST(VeltaneStartup, TextEncodingConversions) {
    CVeltaneHarness harness(0);
    CVeltane &v = harness.veltane();
    ASSERT_EQ(v.scriptEncoding, 0);
    EXPECT_EQ(v.toScriptEncoding("\xe3\x81\x82"), "\x82\xa0");
    EXPECT_EQ(v.toUtf8("\x82\xa0"), "\xe3\x81\x82");
    // Writing the field directly takes effect on the next conversion call, with no
    // re-initialisation.
    v.scriptEncoding = 2;
    EXPECT_EQ(v.toScriptEncoding("\xe3\x81\x82"), "\xe3\x81\x82");
}

} // namespace
} // namespace veltane
