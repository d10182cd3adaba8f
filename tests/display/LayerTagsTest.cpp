// Layer creation, deletion, renaming and properties through scenario tags.
#include "display/LayerColor.h"
#include "display/LayerTagsTestSupport.h"
#include "display/SurfaceManager.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "text/LinkableTextLayer.h"

namespace veltane::test {
namespace {

// Both messages are matched with std::string::find inside the text that takeLog returns, so a
// check passes whatever other text shares the log line.
const char *const kFileNotUsable = "指定されたファイルは見つからないか、非対応形式です。";
const char *const kLayerNotFound = "指定されたレイヤーが見つかりません。";

// An empty fixture that groups the lyc tests under their own name while sharing LayerTagsTest's
// harness, helpers and tween cleanup.
class LycTest : public LayerTagsTest {};

TEST_F(LycTest, PlainColourLayersTakeTheirFormatFromTheColourText) {
    // The expected format follows the length of the colour text after an optional 0x or 0X prefix,
    // not whether its digits parse. Six characters expect RGB32 with alpha forced to 0xFF, so
    // "zzzzzz" gives 0xFF000000. Eight characters expect ARGB32 with the given alpha, so
    // "80336699" gives 0x80336699. Two characters ("zz") expect ARGB32 and a zero pixel.
    struct Case {
        const char *color;
        int format;
        uint32_t pixel;
    } cases[] = {
        {"0x336699", SURFACE_RGB32, 0xFF336699},    {"0X336699", SURFACE_RGB32, 0xFF336699},
        {"336699", SURFACE_RGB32, 0xFF336699},      {"80336699", SURFACE_ARGB32, 0x80336699},
        {"0x80336699", SURFACE_ARGB32, 0x80336699}, {"zz", SURFACE_ARGB32, 0x00000000},
        {"zzzzzz", SURFACE_RGB32, 0xFF000000},
    };
    // Every case reuses id a, so each pass replaces the layer made by the pass before. missing.png
    // is never written, so the layer comes from width, height and color alone.
    for (const Case &c : cases) {
        harness.dispatchText(std::string("[lyc id=a file=missing.png width=100 height=50 color=") + c.color +
                             "]");
        std::shared_ptr<CVeltaneLayer> a = layer("a");
        ASSERT_TRUE(a) << c.color;
        std::shared_ptr<ISurface> surface = a->getSurface();
        ASSERT_TRUE(surface) << c.color;
        EXPECT_EQ(surface->getFormat(), c.format) << c.color;
        EXPECT_EQ(surface->getWidth(), 100);
        EXPECT_EQ(surface->getHeight(), 50);
        // The bottom-right corner (99, 49) shows the fill reaches the last pixel of the 100 x 50
        // surface.
        EXPECT_EQ(surface->getPixel(TPoint<int>(99, 49)), c.pixel) << c.color;
        // The anchor is half of each size and is read from the back page: 100 / 2 = 50 and 50 / 2
        // = 25.
        EXPECT_FLOAT_EQ(a->getBackPage()->getAnchorX(), 50.0f);
        EXPECT_FLOAT_EQ(a->getBackPage()->getAnchorY(), 25.0f);
    }
}

TEST_F(LycTest, ImageAnchorIsTheMiddleAndTheRecordIsTheBlock) {
    // An odd width of 101 puts the middle at 50.5, which shows the anchor is not rounded to a
    // whole pixel.
    writePng("bg.png", 101, 40, SURFACE_RGB32, 0xFF102030);
    // The lyprop comes first, yet the checks below find a single lyc record, so the create tag's
    // block replaces what was recorded for the id before it.
    harness.dispatchText("[lyprop id=a left=5][lyc id=a file=bg.png]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    ASSERT_TRUE(a);
    EXPECT_FLOAT_EQ(a->getAnchorX(), 50.5f);
    EXPECT_FLOAT_EQ(a->getAnchorY(), 20.0f);
    ASSERT_EQ(records()["a"].size(), 1u);
    EXPECT_EQ(records()["a"][0].name, "lyc");
    EXPECT_EQ(records()["a"][0].attributes.at("file"), "bg.png");
}

TEST_F(LycTest, FailuresReportAndKeepTheOldLayer) {
    // Collection starts before the first tag, so takeLog sees every error from here on.
    harness.collectLog(1);
    writePng("bg.png", 20, 10, SURFACE_RGB32, 0xFF102030);
    writePng("rgbmask.png", 20, 10, SURFACE_RGB32, 0xFFFFFFFF);
    harness.dispatchText("[lyc id=a file=bg.png]");
    std::shared_ptr<CVeltaneLayer> before = layer("a");
    // This drops whatever the successful create logged, so each check in the loop sees only the
    // output of its own tag.
    takeLog();
    // Each tag fails for a different reason. The first uses a missing file with no colour, and the
    // second gives a colour with a width but no height. The third uses an RGB mask and the fourth
    // a missing mask. The last two use widths of 40000 and 0.
    const char *failing[] = {
        "[lyc id=a file=missing.png]",
        "[lyc id=a file=missing.png width=10 color=0xffffff]",
        "[lyc id=a file=bg.png mask=rgbmask.png]",
        "[lyc id=a file=bg.png mask=missing.png]",
        // The plain surface is capped like every surface.
        "[lyc id=a file=missing.png width=40000 height=10 color=0xffffff]",
        "[lyc id=a file=missing.png width=0 height=10 color=0xffffff]",
    };
    for (const char *tag : failing) {
        harness.dispatchText(tag);
        EXPECT_NE(takeLog().find(kFileNotUsable), std::string::npos) << tag;
        // Pointer equality shows the very same layer object survives; it is not a rebuilt copy.
        EXPECT_EQ(layer("a"), before) << tag;
        EXPECT_EQ(records()["a"][0].attributes.at("file"), "bg.png") << tag;
    }
    // Nothing stays lent by the failed tags: only the layer's own image is bound.
    auto &surfaces = *stage().getSurfaceManager();
    // A count of 1 means the failed tags released every extra bind they took on bg.png.
    EXPECT_EQ(surfaces.getBindCount(before->getSurface().get()), 1);
}

TEST_F(LycTest, MasksOfAnotherSizeAreGivenBack) {
    writePng("bg.png", 20, 10, SURFACE_RGB32, 0xFF102030);
    writePng("mask.png", 20, 10, SURFACE_ALPHA8, 0x80);
    writePng("small.png", 5, 5, SURFACE_ALPHA8, 0x80);
    // Layer a gets a 20 x 10 mask that matches its 20 x 10 image. Layer b's mask is only 5 x 5, so
    // b is left without one.
    harness.dispatchText("[lyc id=a file=bg.png mask=mask.png][lyc id=b file=bg.png mask=small.png]");
    EXPECT_TRUE(layer("a")->getMaskSurface());
    EXPECT_FALSE(layer("b")->getMaskSurface());
    auto &surfaces = *stage().getSurfaceManager();
    // This bind is the test's own, made only to take the count. A count of 1 shows the lyc for b
    // released its bind of small.png, and the release below returns the manager to where it was.
    std::shared_ptr<ISurface> small = surfaces.bindSurface("small.png");
    ASSERT_TRUE(small);
    // Only this test's bind holds it.
    EXPECT_EQ(surfaces.getBindCount(small.get()), 1);
    surfaces.releaseSurface(small.get());
}

TEST_F(LycTest, ContainersAppearOnTheWayAndLydelDropsTheirRecords) {
    // Creating menu.ok makes a menu container on the way. The lyprop then records against menu, so
    // both ids hold a record.
    harness.dispatchText("[lyc id=menu.ok file=x width=4 height=4 color=ffffff][lyprop id=menu left=3]");
    std::shared_ptr<CVeltaneLayer> menu = layer("menu");
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->getKind(), CLayerSet::KIND_CONTAINER);
    ASSERT_TRUE(layer("menu.ok"));
    EXPECT_EQ(records().count("menu"), 1u);
    EXPECT_EQ(records().count("menu.ok"), 1u);

    // Nothing is placed below a wrapper, but the tag still records.
    harness.dispatchText("[lyc id=menu.ok.x file=x width=4 height=4 color=ffffff]");
    EXPECT_FALSE(layer("menu.ok.x"));

    harness.collectLog(1);
    // Deleting menu removes menu.ok and both records with it. The animedel on an id with no
    // animation is included so the empty log also covers that tag.
    harness.dispatchText("[lydel id=menu][animedel id=nothing]");
    EXPECT_FALSE(layer("menu"));
    EXPECT_FALSE(layer("menu.ok"));
    EXPECT_EQ(records().count("menu"), 0u);
    EXPECT_EQ(records().count("menu.ok"), 0u);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(LycTest, NewLayersShowFromTheNextFlip) {
    harness.dispatchText("[lyc id=a file=x width=4 height=4 color=ffffff]");
    // The lyc builds on the back page, so the root's fore children lack a until the flip moves it
    // across.
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 0u);
    harness.dispatchText("[flip]");
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 1u);
}

TEST_F(LycTest, JapaneseNamesWorkUnderShiftJis) {
    // A second harness, built with the same code-page argument that the name and id are converted
    // with, so the bytes dispatched match the file's name on disk.
    CVeltaneHarness sjis(0);
    std::string name = platform::utf8ToEngine("背景.png", 0);
    std::string id = platform::utf8ToEngine("背景", 0);
    sjis.writeFile(name, pngBytes(6, 4, SURFACE_RGB32, 0xFF0000FF));
    sjis.dispatchText("[lyc id=" + id + " file=" + name + "]");
    std::shared_ptr<CVeltaneLayer> created = sjis.veltane().findLayer(id);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->getSurface()->getWidth(), 6);
    // This runs before sjis is destroyed at the closing brace; the fixture destructor's own call
    // comes only after that.
    deleteAllTweens();
}

TEST_F(LycTest, DebugSkipRunsPlaceEmptyLayersAndStillRecord) {
    writePng("bg.png", 20, 10, SURFACE_RGB32, 0xFF102030);
    // The skip target is set for this one tag and reset at once. The expectations are that the
    // layer and its record still appear, but no surface is loaded and the manager holds no binds.
    v().debugSkipTarget = 4;
    harness.dispatchText("[lyc id=a file=bg.png]");
    v().debugSkipTarget = 0;
    ASSERT_TRUE(layer("a"));
    EXPECT_FALSE(layer("a")->getSurface());
    EXPECT_EQ(records()["a"].size(), 1u);
    auto &surfaces = *stage().getSurfaceManager();
    EXPECT_TRUE(surfaces.getBoundSurfaces().empty());
}

// An empty fixture for the lyrename tests.
class LyrenameTest : public LayerTagsTest {};

TEST_F(LyrenameTest, MovesTheSubtreeAndItsRecords) {
    // Before the rename, a holds one lyprop record and a.c holds its lyc and a lyprop. The checks
    // expect all three to move to b and b.c.
    harness.dispatchText(
        "[lyc id=a.c file=x width=4 height=4 color=ffffff][lyprop id=a left=1][lyprop id=a.c top=2]"
        "[lyrename id=a to=b]");
    EXPECT_FALSE(layer("a"));
    ASSERT_TRUE(layer("b"));
    ASSERT_TRUE(layer("b.c"));
    EXPECT_EQ(records().count("a"), 0u);
    EXPECT_EQ(records().count("a.c"), 0u);
    ASSERT_EQ(records()["b"].size(), 1u);
    // The stored id attribute is rewritten to the new path, not only the map key.
    EXPECT_EQ(records()["b"][0].attributes.at("id"), "b");
    ASSERT_EQ(records()["b.c"].size(), 2u);
    for (const CScriptBlock &block : records()["b.c"])
        EXPECT_EQ(block.attributes.at("id"), "b.c");
}

TEST_F(LyrenameTest, TheReplacedLayerLosesItsRecordsAndMessageLayers) {
    harness.dispatchText("[lyc id=a file=x width=4 height=4 color=ffffff]"
                         "[lyc id=b.x file=x width=4 height=4 color=ffffff][lyprop id=b left=4]");
    // A message layer placed under b, which the rename is about to replace.
    stage().activateMessageLayer("b.msg", 1);
    ASSERT_TRUE(layer("b.msg"));
    // Renaming onto an existing id is expected to discard the old b's subtree (b.x and b.msg) and
    // its records. Afterwards b holds only a's single lyc record.
    harness.dispatchText("[lyrename id=a to=b]");
    EXPECT_EQ(stage().getMessageLayers().count("b.msg"), 0u);
    ASSERT_TRUE(layer("b"));
    EXPECT_FALSE(layer("b.x"));
    ASSERT_EQ(records()["b"].size(), 1u);
    EXPECT_EQ(records()["b"][0].name, "lyc");
    EXPECT_EQ(records().count("b.x"), 0u);
}

TEST_F(LyrenameTest, OntoItselfOrIntoItsSubtreeNothingChanges) {
    harness.collectLog(1);
    harness.dispatchText("[lyc id=a.c file=x width=4 height=4 color=ffffff]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    // Renaming onto itself, and renaming into its own subtree (a.c.d), are both expected to leave
    // the tree and records untouched and to log nothing.
    harness.dispatchText("[lyrename id=a to=a][lyrename id=a to=a.c.d]");
    EXPECT_EQ(layer("a"), a);
    EXPECT_TRUE(layer("a.c"));
    EXPECT_EQ(records().count("a.c"), 1u);
    EXPECT_EQ(takeLog(), "");
    // Unlike the two no-op renames, a missing source id logs the not-found message.
    harness.dispatchText("[lyrename id=missing to=z]");
    EXPECT_NE(takeLog().find(kLayerNotFound), std::string::npos);
}

TEST_F(LyrenameTest, UpOntoItsOwnContainerKeepsItsRecords) {
    // a.x replaces its own container a. The result checked is a wrapper with a.x's lyc record, id
    // rewritten to a. The container's lyprop record is gone.
    harness.dispatchText("[lyc id=a.x file=x width=4 height=4 color=ffffff][lyprop id=a left=1]"
                         "[lyrename id=a.x to=a]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->getKind(), CLayerSet::KIND_WRAPPER);
    ASSERT_EQ(records()["a"].size(), 1u);
    EXPECT_EQ(records()["a"][0].name, "lyc");
    EXPECT_EQ(records()["a"][0].attributes.at("id"), "a");
    EXPECT_EQ(records().count("a.x"), 0u);
}

// An empty fixture for the lyprop tests.
class LypropTest : public LayerTagsTest {};

TEST_F(LypropTest, TargetsAndTheMergedRecord) {
    harness.collectLog(1);
    // Two lyprops on one id leave a single merged record after the lyc. Later values override and
    // new keys are added: left 20 comes from the second tag, alpha 128 from the first, and xscale
    // 50 from the second.
    harness.dispatchText("[lyc id=a file=x width=4 height=4 color=ffffff]"
                         "[lyprop id=a left=10 alpha=128][lyprop id=a left=20 xscale=50]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    // Common attributes go to the back page; the base alpha follows alpha.
    EXPECT_FLOAT_EQ(a->getBackPage()->getX(), 20.0f);
    // xscale is a percentage: 50 becomes 0.5.
    EXPECT_FLOAT_EQ(a->getBackPage()->getScaleX(), 0.5f);
    // alpha runs 0 to 255: 128 becomes 128 / 255, about 0.502.
    EXPECT_FLOAT_EQ(a->getBaseAlpha(), 128.0f / 255.0f);
    ASSERT_EQ(records()["a"].size(), 2u);
    AttributeMap merged{{"id", "a"}, {"left", "20"}, {"alpha", "128"}, {"xscale", "50"}};
    EXPECT_EQ(records()["a"][1].attributes, merged);

    // The id ! addresses the root layer.
    harness.dispatchText("[lyprop id=! top=7]");
    EXPECT_FLOAT_EQ(stage().getRootLayer()->getBackPage()->getY(), 7.0f);

    stage().activateMessageLayer("msg", 0);
    // The ~ prefix addresses a message layer by name, and the record key keeps the ~.
    harness.dispatchText("[lyprop id=~msg left=9]");
    EXPECT_FLOAT_EQ(stage().getMessageLayers()["msg"].layer->getX(), 9.0f);
    EXPECT_EQ(records()["~msg"][0].attributes.at("left"), "9");
    EXPECT_EQ(takeLog(), "");

    harness.dispatchText("[lyprop id=none left=1][lyprop id=~none left=1]");
    std::string log = takeLog();
    EXPECT_NE(log.find(kLayerNotFound), std::string::npos);
    // Searching again from just past the first match shows the message appears twice, once for
    // each unknown id form.
    EXPECT_NE(log.find(kLayerNotFound, log.find(kLayerNotFound) + 1), std::string::npos);
}

TEST_F(LypropTest, SetAttributesShowAtOnce) {
    // These attributes are checked on the fore page right after the flip, with no second flip, so
    // the tag applies them to the page on screen.
    harness.dispatchText(
        "[lyc id=a file=x width=4 height=4 color=ffffff][lyc id=t file=x width=2 height=2 color=0]"
        "[flip][lyprop id=a draggable=0 clickablethreshold=12 dragarea=0,0,639,479 "
        "shadertexture=tex,none tex=t]");
    std::shared_ptr<CVeltaneLayer> a = layer("a");
    EXPECT_FALSE(a->getForePage()->isDraggable());
    EXPECT_EQ(a->getForePage()->getClickableThreshold(), 12);
    TRect<float> area = a->getForePage()->getDragArea();
    // The drag area's right and bottom are inclusive: 639 - 0 + 1 = 640 and 479 - 0 + 1 = 480.
    EXPECT_FLOAT_EQ(area.getWidth(), 640.0f);
    EXPECT_FLOAT_EQ(area.getHeight(), 480.0f);
    ShaderTextures textures = a->getForePage()->getShaderTextures();
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].first, "tex");
    EXPECT_EQ(textures[0].second, layer("t")->getSurface());
    // A drag area of three parts is ignored.
    harness.dispatchText("[lyprop id=a dragarea=1,2,3]");
    EXPECT_FLOAT_EQ(a->getForePage()->getDragArea().getWidth(), 640.0f);
}

TEST_F(LypropTest, IntermediateRenderValues) {
    struct Case {
        const char *value;
        bool on;
        int format;
    } cases[] = {
        {"1", true, SURFACE_ARGB32},
        {"2", true, SURFACE_RGB32},
        {"0", false, SURFACE_RGB32},
        {"yes", true, SURFACE_RGB32},
    };
    // Creating g.a makes g a container for the intermediate render to apply to.
    harness.dispatchText("[lyc id=g.a file=x width=4 height=4 color=ffffff]");
    std::shared_ptr<CVeltaneLayer> g = layer("g");
    // Only the format is checked. "1" expects ARGB32, while "2", "0" and "yes" all expect RGB32.
    for (const Case &c : cases) {
        harness.dispatchText(std::string("[lyprop id=g intermediate_render=") + c.value + "]");
        EXPECT_EQ(g->getIntermediateFormat(), c.format) << c.value;
    }
}

TEST_F(LypropTest, TheReplacedIntermediateMaskIsGivenBack) {
    writePng("m1.png", 8, 8, SURFACE_ALPHA8, 0x40);
    writePng("m2.png", 8, 8, SURFACE_ALPHA8, 0x80);
    harness.dispatchText("[lyc id=g.a file=x width=4 height=4 color=ffffff]"
                         "[lyprop id=g intermediate_render=1 intermediate_render_mask=m1.png]");
    auto &surfaces = *stage().getSurfaceManager();
    std::shared_ptr<ISurface> first = layer("g")->getMaskSurface();
    ASSERT_TRUE(first);
    // A count of 1 means the layer is the only holder of m1.
    EXPECT_EQ(surfaces.getBindCount(first.get()), 1);
    harness.dispatchText("[lyprop id=g intermediate_render_mask=m2.png]");
    // Replacing the mask releases m1 completely.
    EXPECT_EQ(surfaces.getBindCount(first.get()), 0);
    std::shared_ptr<ISurface> second = layer("g")->getMaskSurface();
    EXPECT_EQ(surfaces.getBindCount(second.get()), 1);
    // The same name again keeps exactly one loan.
    harness.dispatchText("[lyprop id=g intermediate_render_mask=m2.png]");
    // Setting the same name again must not add a second bind.
    EXPECT_EQ(surfaces.getBindCount(second.get()), 1);
    // A missing file clears the mask and releases m2.
    harness.dispatchText("[lyprop id=g intermediate_render_mask=missing.png]");
    EXPECT_FALSE(layer("g")->getMaskSurface());
    EXPECT_EQ(surfaces.getBindCount(second.get()), 0);
}

TEST_F(LypropTest, LyshaderReportsAMissingFileOnly) {
    harness.collectLog(1);
    // The file's content raises no report, as the empty log below shows; only a missing file does.
    harness.writeFile("fx.txt", "technique0");
    harness.dispatchText("[lyshader file=fx.txt id=fx]");
    EXPECT_EQ(takeLog(), "");
    harness.dispatchText("[lyshader file=none.txt id=fx]");
    // This message differs from kFileNotUsable.
    EXPECT_NE(takeLog().find("指定されたファイルが見つかりません。"), std::string::npos);
}

} // namespace
} // namespace veltane::test
