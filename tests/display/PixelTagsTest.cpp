// lyedit and lysave through scenario text: edits recorded for restored games, the refusal of
// 8-bit images, shared images, and layer images written as PNG below the save folder.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/GpuTestSupport.h"
#include "display/LayerTagsTestSupport.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

// Log messages matched by substring in takeLog's text.
const char *const kLayerNotFound = "指定されたレイヤーが見つかりません。";
const char *const kNotEditable = "このレイヤーはピクセル操作できません。";
const char *const kNoSurface = "このレイヤーにはサーフェイスがありません。";

class PixelTagsTest : public LayerTagsTest {
protected:
    void SetUp() override {
        // Points lysave's output below this harness's game folder.
        CDynamicVariables::instance().setString("SaveDataPath", harness.gameFolder() + "/save");
        harness.collectLog(1);
    }
    uint32_t pixelOf(const std::string &id, int x, int y) {
        return layer(id)->getSurface()->getPixel(TPoint<int>(x, y));
    }
    fs::path saved(const std::string &name) { return fs::path(harness.gameFolder()) / "save" / name; }
    // The decoded picture of a saved file, or null when it is missing or not a PNG.
    std::shared_ptr<CSurface> readSaved(const std::string &name) { return readPngFile(saved(name).string()); }
    // Counts regular files at any depth. A folder that was never made counts 0.
    size_t filesBelow(const fs::path &folder) {
        if (!fs::exists(folder))
            return 0;
        size_t count = 0;
        for (auto &entry : fs::recursive_directory_iterator(folder))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }
};

TEST_F(PixelTagsTest, LyeditEditsAndIsRecorded) {
    writePng("bg.png", 4, 2, SURFACE_ARGB32, 0x80102030u);
    // 0x80102030 negates to 0x80EFDFCF with alpha kept. The unknown mode "sway" logs nothing but
    // is still recorded after lyc.
    harness.dispatchText("[lyc id=a file=bg.png][lyedit id=a mode=negative][lyedit id=a mode=sway]");
    EXPECT_EQ(takeLog(), "") << "an unknown mode reports nothing";
    EXPECT_EQ(pixelOf("a", 3, 1), 0x80EFDFCFu);
    ASSERT_EQ(records()["a"].size(), 3u) << "both edits follow lyc in the records";
    EXPECT_EQ(records()["a"][1].attributes.at("mode"), "negative");
    EXPECT_EQ(records()["a"][2].attributes.at("mode"), "sway");

    harness.dispatchText("[lyedit id=a mode=add color=101010][lyedit id=a mode=multiply color=FFFFFF]");
    // Add: EF+10 gives FF, DF+10 gives EF, CF+10 gives DF, alpha FF. Multiply by white then takes
    // 1 from each: 0xFFFEEEDE.
    EXPECT_EQ(pixelOf("a", 0, 0), 0xFFFEEEDEu) << "add makes it opaque, multiply by white takes 1";

    // Replay (a restored game) edits without recording again.
    CScriptBlock replayed("lyedit");
    replayed.attributes = {{"id", "a"}, {"mode", "negative"}};
    // Dispatched as a replay, it negates to FF-FE, FF-EE, FF-DE = 0xFF011121. The records stay at
    // lyc plus the four recorded edits.
    v().dispatchTag(true, replayed);
    EXPECT_EQ(pixelOf("a", 0, 0), 0xFF011121u);
    EXPECT_EQ(records()["a"].size(), 5u);
}

TEST_F(PixelTagsTest, LyeditBlendsAFileClippedAtTheLeft) {
    writePng("bg.png", 4, 1, SURFACE_RGB32, 0xFF000000u);
    writePng("red.png", 12, 1, SURFACE_RGB32, 0xFFFF0000u);
    // The 12-wide red at -10 covers columns 0 and 1; column 2 stays black.
    harness.dispatchText("[lyc id=a file=bg.png][lyedit id=a mode=blend file=red.png left=-10]");
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(pixelOf("a", 1, 0), 0xFFFF0000u);
    EXPECT_EQ(pixelOf("a", 2, 0), 0xFF000000u);
    harness.dispatchText("[lyedit id=a mode=blend file=missing.png]");
    EXPECT_NE(takeLog().find("指定されたファイルは見つからないか、非対応形式です。"), std::string::npos);
    // Records hold lyc and the successful blend only.
    EXPECT_EQ(records()["a"].size(), 2u) << "a failed edit is not recorded";
}

TEST_F(PixelTagsTest, LyeditOfASharedImageChangesOnlyThatLayer) {
    writePng("bg.png", 2, 2, SURFACE_RGB32, 0xFF204060u);
    // Both layers load the same file; gray on a only gives a its own surface.
    harness.dispatchText("[lyc id=a file=bg.png][lyc id=b file=bg.png][lyedit id=a mode=gray]");
    EXPECT_EQ(pixelOf("b", 0, 0), 0xFF204060u);
    EXPECT_NE(pixelOf("a", 0, 0), 0xFF204060u);
    EXPECT_NE(layer("a")->getSurface(), layer("b")->getSurface());
}

TEST_F(PixelTagsTest, LyeditRefusesEightBitImagesAndMissingLayers) {
    writePng("gray.png", 3, 2, SURFACE_ALPHA8, 0x40);
    harness.dispatchText("[lyc id=g file=gray.png]");
    ASSERT_EQ(layer("g")->getSurface()->getFormat(), SURFACE_ALPHA8);
    // Every mode logs the not-editable message. Neither the pixels nor the records (lyc only)
    // change.
    for (const char *mode : {"negative", "gray", "sepia", "add", "multiply", "blend"}) {
        harness.dispatchText(std::string("[lyedit id=g color=FFFFFF file=gray.png mode=") + mode + "]");
        EXPECT_NE(takeLog().find(kNotEditable), std::string::npos) << mode;
    }
    EXPECT_EQ(pixelOf("g", 2, 1), 0x40u);
    EXPECT_EQ(records()["g"].size(), 1u);

    // An unknown id logs the not-found message and adds no record under that id.
    harness.dispatchText("[lyedit id=nothing mode=negative]");
    EXPECT_NE(takeLog().find(kLayerNotFound), std::string::npos);
    EXPECT_EQ(records().count("nothing"), 0u);
}

TEST_F(PixelTagsTest, LyeditDuringADebugSkipIsRecordedDespiteTheError) {
    // This test writes no bg.png. During the skip, lyc leaves the layer with no surface, so lyedit
    // logs that message yet is still recorded after lyc.
    v().debugSkipTarget = 10;
    harness.dispatchText("[lyc id=a file=bg.png][lyedit id=a mode=negative]");
    EXPECT_NE(takeLog().find(kNoSurface), std::string::npos);
    ASSERT_EQ(records()["a"].size(), 2u);
    EXPECT_EQ(records()["a"][1].name, "lyedit");
    v().debugSkipTarget = 0;
}

TEST_F(PixelTagsTest, LysaveWritesPngBelowTheSaveFolder) {
    // 0x80336699 negates to 0x80CC9966. A name without an extension gets .png, and a.bmp keeps its
    // name. Subfolders, including non-ASCII ones, are created.
    writePng("bg.png", 5, 3, SURFACE_ARGB32, 0x80336699u);
    harness.dispatchText("[lyc id=a file=bg.png][lyedit id=a mode=negative]"
                         "[lysave id=a file=shot/a][lysave id=a file=a.bmp][lysave id=a file=スクショ/一枚]");
    EXPECT_EQ(takeLog(), "");
    for (const char *name : {"shot/a.png", "a.bmp", "スクショ/一枚.png"}) {
        std::shared_ptr<CSurface> picture = readSaved(name);
        ASSERT_TRUE(picture) << name;
        EXPECT_EQ(picture->getWidth(), 5);
        EXPECT_EQ(picture->getFormat(), SURFACE_ARGB32);
        EXPECT_EQ(picture->getPixel(TPoint<int>(4, 2)), 0x80CC9966u) << name;
    }
    EXPECT_EQ(records()["a"].size(), 2u) << "lysave records nothing";
}

TEST_F(PixelTagsTest, LysaveNamesOutsideTheSaveFolderWriteNothing) {
    writePng("bg.png", 2, 2, SURFACE_RGB32, 0xFF000000u);
    const std::string outside = harness.gameFolder() + "/abs";
    harness.dispatchText("[lyc id=a file=bg.png]");
    // Blocks made directly: scenario text would take the backslash for an escape.
    for (const std::string &name : {std::string("../x"), std::string("..\\y"), std::string("shot/../../v"),
                                    std::string("/tmp/veltane-lysave-z"), std::string("C:w"), outside}) {
        CScriptBlock lysave("lysave");
        lysave.attributes = {{"id", "a"}, {"file", name}};
        harness.dispatch(lysave);
    }
    EXPECT_EQ(takeLog(), "") << "left out silently, like a file that cannot be made";
    EXPECT_EQ(filesBelow(fs::path(harness.gameFolder()) / "save"), 0u);
    EXPECT_FALSE(fs::exists(fs::path(harness.gameFolder()) / "x.png"));
    EXPECT_FALSE(fs::exists(fs::path(harness.gameFolder()) / "y.png"));
    EXPECT_FALSE(fs::exists("/tmp/veltane-lysave-z.png"));
    EXPECT_FALSE(fs::exists(outside + ".png"));
}

// A missing layer logs not-found. A group whose child has an image but which has no surface of its
// own logs no-surface. Neither writes a file.
TEST_F(PixelTagsTest, LysaveReportsMissingLayersAndImages) {
    writePng("bg.png", 2, 2, SURFACE_RGB32, 0xFF000000u);
    harness.dispatchText("[lysave id=none file=n]");
    EXPECT_NE(takeLog().find(kLayerNotFound), std::string::npos);
    harness.dispatchText("[lyc id=group.child file=bg.png][lysave id=group file=g]");
    EXPECT_NE(takeLog().find(kNoSurface), std::string::npos);
    EXPECT_EQ(filesBelow(fs::path(harness.gameFolder()) / "save"), 0u);
}

// A container drawn through an intermediate render target of the GPU renderer: its pixels
// live only on the GPU, and the saved file must show what the screen shows.
class LysaveGpuTest : public GpuTest {
protected:
    // A layer of one colour at (x, y), wrapped without a lender.
    std::shared_ptr<CVeltaneLayer> imageWrapper(int w, int h, uint32_t colour, float x, float y) {
        auto page = layerOf(this->image(w, h, SURFACE_ARGB32, [colour](int, int) { return colour; }));
        page->setX(x);
        page->setY(y);
        return std::make_shared<CVeltaneLayer>(renderer, nullptr, page);
    }
};

TEST_F(LysaveGpuTest, IntermediateTargetIsReadBack) {
    CVeltaneHarness harness;
    CDynamicVariables::instance().setString("SaveDataPath", harness.gameFolder() + "/save");
    auto group = std::make_shared<CVeltaneLayer>(renderer, nullptr);
    group->setChild("a", imageWrapper(20, 12, 0xFFFF0000u, 0.0f, 0.0f));
    // Green covers x 4 to 11 and y 3 to 8 over the 20 x 12 red, so (5, 4) is green.
    group->setChild("b", imageWrapper(8, 6, 0xFF00C000u, 4.0f, 3.0f));
    group->swapPages();
    group->setIntermediateRender(true);
    ASSERT_FALSE(renderer->beginFrame());
    renderer->clear();
    runFrame(*group);
    renderer->endFrame();
    std::shared_ptr<CSurface> screen = capture();
    ASSERT_TRUE(group->getSurface());
    group->getSurface()->lock();
    // A null first line after lock means the group's pixels exist only on the GPU, so lysave must
    // read them back.
    ASSERT_EQ(group->getSurface()->getLine(0), nullptr) << "the test needs a GPU-only target";

    harness.veltane().stage->getRootLayer()->setChild("group", group);
    harness.dispatchText("[lysave id=group file=gpu]");
    std::ifstream in(fs::path(harness.gameFolder()) / "save/gpu.png", std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    auto saved = makeSurface();
    CPng png;
    // The saved bytes are decoded from memory; loadFromMemory returns false on success. Every
    // pixel must match the screen capture.
    ASSERT_FALSE(png.loadFromMemory(*saved, reinterpret_cast<const uint8_t *>(data.data()), data.size()));
    ASSERT_EQ(saved->getWidth(), 20);
    ASSERT_EQ(saved->getHeight(), 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(saved->getPixel(TPoint<int>(x, y)), screen->getPixel(TPoint<int>(x, y)))
                << x << "," << y;
    EXPECT_EQ(saved->getPixel(TPoint<int>(5, 4)), 0xFF00C000u);
    harness.veltane().stage->getRootLayer()->setChild("group", nullptr);
}

} // namespace
} // namespace veltane::test
