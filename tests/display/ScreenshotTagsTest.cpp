// takess and savess through scenario text: the captured game screen without the side bars,
// resampled, written as PNG below the save folder, and the cached image of that name dropped.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/LayerTagsTestSupport.h"
#include "display/SurfaceManager.h"
#include "platform/NullPresenter.h"
#include "resource/DynamicVariables.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

// The exact log texts the tests search for.
const char *const kBadParameter = "不正なパラメータです。";
const char *const kNoCapture = "takessタグを実行せずにsavessタグが実行されました。";

// Each colour channel within 2 of the expected 0xRRGGBB.
bool closeTo(uint32_t pixel, uint32_t expected) {
    // Only the blue, green and red bytes are compared; the alpha byte at shift 24 is ignored.
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((pixel >> shift) & 0xFF), b = static_cast<int>((expected >> shift) & 0xFF);
        if (a - b > 2 || b - a > 2)
            return false;
    }
    return true;
}

// An 80 x 60 game in a 100 x 60 window without a display: a 10-pixel bar on either side.
class ScreenshotTagsTest : public ::testing::Test {
protected:
    // The presenter reports a 100 x 60 window for an 80 x 60 game, so the scale is 1 and offsetX =
    // (100 - 80) / 2 = 10. The renderer factories are saved before they are replaced, and the ini
    // values are set before the harness is made.
    ScreenshotTagsTest() {
        savedFactories = stageRendererFactories();
        stageRendererFactories() = defaultStageRendererFactories();
        stageRendererFactories().makePresenter = [](CGameWindow *) {
            return std::make_shared<platform::CNullPresenter>(100, 60);
        };
        CDynamicVariables::instance().setInt("ini.Width", 80);
        CDynamicVariables::instance().setInt("ini.Height", 60);
        CDynamicVariables::instance().setInt("ini.SurfaceCacheSize", 1 << 20);
        harness = std::make_unique<CVeltaneHarness>();
        // This is set after the harness exists because the path comes from its game folder.
        CDynamicVariables::instance().setString("SaveDataPath", harness->gameFolder() + "/save");
        harness->collectLog(1);
    }
    // The harness is destroyed before the factories it was built with are restored; leftover
    // tweens are cleared last.
    ~ScreenshotTagsTest() override {
        harness.reset();
        stageRendererFactories() = savedFactories;
        deleteAllTweens();
    }

    CStage &stage() { return *harness->veltane().stage; }
    // Runs one update and one render, as a frame of the running game does.
    void frame() {
        stage().update();
        stage().render();
    }
    // Joins the collected lines, so an empty result means nothing was logged.
    std::string takeLog() {
        std::string text;
        for (const std::string &line : harness->takeLogLines())
            text += line + "\n";
        return text;
    }
    fs::path saved(const std::string &name) { return fs::path(harness->gameFolder()) / "save" / name; }
    std::shared_ptr<CSurface> readSaved(const std::string &name) { return readPngFile(saved(name).string()); }
    // A red game screen with a green column at its left edge and a blue one at its right.
    void drawScene() {
        harness->writeFile("red.png", pngBytes(80, 60, SURFACE_RGB32, 0xFFFF0000u));
        harness->writeFile("green.png", pngBytes(1, 60, SURFACE_RGB32, 0xFF00FF00u));
        harness->writeFile("blue.png", pngBytes(1, 60, SURFACE_RGB32, 0xFF0000FFu));
        harness->dispatchText(
            "[lyc id=bg file=red.png][lyc id=l file=green.png][lyc id=r file=blue.png]"
            "[lyprop id=bg left=0 top=0][lyprop id=l left=0 top=0][lyprop id=r left=79 top=0]"
            "[flip]");
        // The frame draws the flipped scene before any capture is taken.
        frame();
    }

    StageRendererFactories savedFactories;
    std::unique_ptr<CVeltaneHarness> harness;
};

// savess without an earlier takess logs its message and writes no file.
TEST_F(ScreenshotTagsTest, SavessBeforeTakessReportsAndWritesNothing) {
    harness->dispatchText("[savess file=early]");
    EXPECT_NE(takeLog().find(kNoCapture), std::string::npos);
    EXPECT_FALSE(fs::exists(saved("early.png")));
}

TEST_F(ScreenshotTagsTest, DefaultSizeIsTheGameScreenWithoutTheBars) {
    drawScene();
    // The pixel checks below rely on the 10-pixel bars this layout gives.
    ASSERT_FLOAT_EQ(stage().getScreenOffsetX(), 10.0f) << "the layout the test relies on";
    // With no size given, the saved image is the 80 x 60 game screen and not the 100 x 60 window.
    harness->dispatchText("[takess][savess file=full]");
    EXPECT_EQ(takeLog(), "");
    std::shared_ptr<CSurface> picture = readSaved("full.png");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->getWidth(), 80);
    EXPECT_EQ(picture->getHeight(), 60);
    // Resampling may take a step off a channel; a bar would leave black.
    EXPECT_TRUE(closeTo(picture->getPixel(TPoint<int>(0, 30)), 0x00FF00u)) << "no bar at the left";
    EXPECT_TRUE(closeTo(picture->getPixel(TPoint<int>(40, 30)), 0xFF0000u));
    EXPECT_TRUE(closeTo(picture->getPixel(TPoint<int>(79, 30)), 0x0000FFu)) << "no bar at the right";
}

TEST_F(ScreenshotTagsTest, NamedSizeGoesIntoFoldersAndTheCaptureStays) {
    drawScene();
    harness->dispatchText("[takess]");
    // Later drawing does not change the capture.
    harness->dispatchText("[lydel id=bg][flip]");
    frame();
    harness->dispatchText(
        "[savess file=thumb/save01 width=40 height=30][savess file=サムネ/一 width=8 height=6]");
    EXPECT_EQ(takeLog(), "");
    std::shared_ptr<CSurface> thumb = readSaved("thumb/save01.png");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->getWidth(), 40);
    EXPECT_EQ(thumb->getHeight(), 30);
    EXPECT_EQ(thumb->getFormat(), SURFACE_RGB32);
    EXPECT_TRUE(closeTo(thumb->getPixel(TPoint<int>(20, 15)), 0xFF0000u));
    std::shared_ptr<CSurface> small = readSaved("サムネ/一.png");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->getWidth(), 8);
}

TEST_F(ScreenshotTagsTest, BadSizesReportAParameterError) {
    drawScene();
    harness->dispatchText("[takess]");
    // The sizes must be from 1 to 8192. 99999999999 does not fit in 32 bits, and 4294967376 is
    // 2^32 + 80, which would become a valid-looking 80 if only its low 32 bits were kept.
    for (const char *size : {"width=0", "height=0", "width=-3", "width=8193", "height=8193",
                             "width=99999999999", "width=4294967376", "width=x"}) {
        harness->dispatchText(std::string("[savess file=bad ") + size + "]");
        EXPECT_NE(takeLog().find(kBadParameter), std::string::npos) << size;
    }
    EXPECT_FALSE(fs::exists(saved("bad.png")));
    // The limit of 8192 itself is accepted.
    harness->dispatchText("[savess file=edge width=8192 height=1]");
    EXPECT_EQ(takeLog(), "");
    std::shared_ptr<CSurface> edge = readSaved("edge.png");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->getWidth(), 8192);
}

TEST_F(ScreenshotTagsTest, NamesOutsideTheSaveFolderWriteNothing) {
    drawScene();
    harness->dispatchText("[takess]");
    for (const std::string &name :
         {std::string("../up"), std::string("..\\up2"), std::string("/tmp/veltane-savess")}) {
        // The block is built directly, so the file attribute reaches savess exactly as written,
        // without the scenario text parser.
        CScriptBlock savess("savess");
        savess.attributes = {{"file", name}};
        harness->dispatch(savess);
    }
    // These refusals log nothing, and the save folder is not even created.
    EXPECT_EQ(takeLog(), "");
    EXPECT_FALSE(fs::exists(fs::path(harness->gameFolder()) / "up.png"));
    EXPECT_FALSE(fs::exists(fs::path(harness->gameFolder()) / "up2.png"));
    EXPECT_FALSE(fs::exists("/tmp/veltane-savess.png"));
    EXPECT_FALSE(fs::exists(fs::path(harness->gameFolder()) / "save"));
}

TEST_F(ScreenshotTagsTest, SavessDropsTheCachedImageOfItsName) {
    drawScene();
    // Deleting the layers moves their images into the cache, which gives savess something to drop.
    harness->dispatchText("[lydel id=l][lydel id=r][flip]"); // their images move into the cache
    std::shared_ptr<CSurfaceManager> manager = stage().getSurfaceManager();
    ASSERT_EQ(manager->getCachedSurfaces().count("green.png"), 1u);
    // A save under a cached image's name drops that cache entry, whether the default or an
    // explicit size is used.
    harness->dispatchText("[takess][savess file=blue.png][savess file=green.png width=4 height=4]");
    EXPECT_EQ(manager->getCachedSurfaces().count("green.png"), 0u);
    EXPECT_EQ(manager->getCachedSurfaces().count("blue.png"), 0u);
}

} // namespace
} // namespace veltane::test
