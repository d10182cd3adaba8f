// What a save from elsewhere makes the engine decode: a pre-rendered font of its own whose every
// character is one huge picture, and a frame animation whose later frames are much larger than
// its first. The font's pictures are bounded by the cell whoever prints, and the save folder's
// pictures are decoded within marked work's bounds even for the game's own print; the
// animation's frames are charged at their own size as each is made, so that the foreign
// session's pictures stop at its memory. Nothing here is timed: the engine without these bounds
// decoded pictures of gigabytes in one frame, and let each animation grow uncounted.
#include "common/OneColourPng.h"
#include "common/PictureFiles.h"
#include "display/ImageFixtures.h"
#include "display/MarkedDecode.h"
#include "save/UntrustedSaveSupport.h"
#include "text/FontRenderer.h"
#include "text/RenderedFont.h"
#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;
using trust::CMarkedSpending;
using trust::KeptKind;

// The player's engine loads "slot.dat", logged from its start, and runs to the line after its
// stop once the queue has run.
void loadToTheLineAfter(CVeltaneHarness &player) {
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n[stop]\n[var name=after data=1]\n[stop]\n", "start.iet"));
    for (int frame = 0; frame < 10 && player.getString("after") != "1"; ++frame)
        player.runFrame();
    ASSERT_TRUE(player.saves().lastRestoreForeign);
}

// The glyphs of one face the glyph table holds, and the largest of their cells.
struct Glyphs {
    int count = 0;
    int largestSide = 0;
};
Glyphs glyphsOf(const std::string &face) {
    Glyphs glyphs;
    for (const auto &[key, glyph] : CFontRenderer::getGlyphSurfaces()) {
        if (key.face != face || !glyph.surface)
            continue;
        ++glyphs.count;
        glyphs.largestSide = std::max(
            {glyphs.largestSide, static_cast<int>(glyph.rect.width), static_cast<int>(glyph.rect.height)});
    }
    return glyphs;
}

// A font of the save folder ("save/evil_24.rft", shipped beside a shared save) whose every
// character is one grey picture of 8192 x 8192 pixels (a file of some 200 KB). A foreign
// state that only sets it as the default face makes the game's own print draw with it, and a
// marked block prints with it itself: either way no character's picture is decoded, since it
// is larger than the cell, and the glyphs drawn and the atlas stay as small as any text's. One
// of 24 x 24 is drawn, and charged to the foreign session while its picture is held, as every
// picture of the save folder is.
TEST_F(UntrustedSave, AFontOfTheSaveFolderIsDecodedWithinItsCellAndChargedAsMarked) {
    const std::string huge = oneColourPng(8192, 8192, 0x80);
    const std::string small = oneColourPng(24, 24, 0x80);
    const auto printWithDefault = [](CVeltaneHarness &h) {
        h.dispatchText("[fontinit][print data=ABC][rt]");
    };
    struct Case {
        const char *what;
        const std::string *picture;
        // Sets the other installation's game up; queued blocks run marked after the load.
        std::function<void(CVeltane &)> prepare;
        std::vector<CScriptBlock> queued;
        // The game's own work after the load.
        std::function<void(CVeltaneHarness &)> use;
        bool drawn;
    };
    const auto defaultFace = [](CVeltane &game) {
        game.defaultFont->applyAttributes({{"face", "save/evil"}, {"size", "24"}});
    };
    const Case cases[] = {
        {"the default face of a foreign state, the game's own print",
         &huge,
         defaultFace,
         {},
         printWithDefault,
         false},
        {"a marked font and print",
         &huge,
         nullptr,
         {block("font", {{"face", "save/evil"}, {"size", "24"}}), block("print", {{"data", "ABC"}})},
         nullptr,
         false},
        {"a picture within the cell, the game's own print", &small, defaultFace, {}, printWithDefault, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders here;
        here.writeSave("evil_24.rft", rftOfOnePicture(*c.picture));
        ASSERT_LT(here.readSave("evil_24.rft").size(), 256 * 1024u) << "cheap to share";
        {
            CVeltaneHarness other(here);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            if (c.prepare)
                c.prepare(other.veltane());
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            for (const CScriptBlock &queued : c.queued)
                other.veltane().caret.queue.push_back(queued);
            other.dispatchText("[save file=slot.dat]");
        }
        here.playerData = here.game + "/another-player";
        CFontRenderer::getGlyphSurfaces().clear();
        const uint32_t atlasBefore = CFontRenderer::getAtlasByteCount();
        CVeltaneHarness player(here);
        ASSERT_NO_FATAL_FAILURE(loadToTheLineAfter(player));
        if (c.use)
            c.use(player);
        player.runFrame();

        const Glyphs glyphs = glyphsOf("save/evil");
        EXPECT_EQ(glyphs.count, c.drawn ? 3 : 0);
        EXPECT_LE(glyphs.largestSide, CRenderedFont::kGlyphCellSizes * 24);
        // A new page of the atlas at most (512 x 512, four bytes a pixel).
        EXPECT_LE(CFontRenderer::getAtlasByteCount() - atlasBefore, 512u * 512u * 4u);
        // The last picture decoded is held by the font until its next character: a picture of
        // the save folder, charged as marked work's.
        EXPECT_EQ(player.veltane().markedSpending->kept(KeptKind::Pictures), c.drawn ? 24u * 24u : 0u);
    }
}

// The game's own layer of a picture that lies in the save folder (one a shared save brought, or
// one a link there leads to): bounded as marked work's pictures are, with its own warning, and
// charged to the foreign session's account while the layer holds it. The same pictures of the
// game's folder are the game's.
TEST_F(UntrustedSave, APictureOfTheSaveFolderIsBoundedAndChargedForTheGameToo) {
    const std::string past = oneColourPng(4097, 4096, 0x80);
    const std::string within = oneColourPng(64, 64, 0x80);
    folders.writeSave("past.png", past);
    folders.writeSave("within.png", within);
    CVeltaneHarness game(folders);
    game.writeFile("past.png", past);
    game.writeFile("within.png", within);
    logFromTheStart();
    ASSERT_FALSE(game.boot("[stop]\n"));
    const CMarkedSpending &spending = *game.veltane().markedSpending;
    struct Case {
        const char *file;
        bool shown;
        uint64_t charged;
    };
    const Case cases[] = {{"save/past.png", false, 0},
                          {"save/within.png", true, 64 * 64},
                          {"past.png", true, 0},
                          {"within.png", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        game.dispatchText(std::string("[lyc id=shown file=") + c.file + "]");
        game.runFrame();
        EXPECT_EQ(game.veltane().findLayer("shown") != nullptr, c.shown);
        EXPECT_EQ(spending.kept(KeptKind::Pictures), c.charged);
        EXPECT_EQ(contains(game.takeLogLines(), std::string("セーブフォルダにある画像 ") + c.file +
                                                    " は 4097×4096 ピクセルあり、"),
                  !c.shown);
        game.dispatchText("[lydel id=shown]");
        EXPECT_EQ(spending.kept(KeptKind::Pictures), 0u) << "given back with the layer";
    }
}

// A frame animation shipped beside a shared save whose first frame is 1 x 1 and whose others are
// 4096 x 4096 (the most a marked picture may have): five marked video layers of it. Each layer's
// picture is made again at each frame's size, and charged at it: the frames shown stay within the
// foreign session's memory, and a layer whose next frame would pass it keeps its first frame.
// The same animation played by the game's own video tag from the save folder is charged too.
TEST_F(UntrustedSave, AnAnimationsFramesAreChargedAtTheirOwnSize) {
    constexpr int kSide = 4096;
    constexpr int kLayers = 5;
    const std::string dot = makeJpeg(1, 1, 3, 200, 40, 40);
    const std::string large = makeJpeg(kSide, kSide, 3, 200, 40, 40);
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked video layers" : "the game's own video layer of the save folder");
        CHarnessFolders here;
        here.writeSave("anim.mja", mjaFile(30, {{dot, ""}, {large, ""}}));
        ASSERT_LT(here.readSave("anim.mja").size(), 1024 * 1024u) << "cheap to share";
        const int layers = marked ? kLayers : 1;
        std::vector<CScriptBlock> videos;
        for (int i = 0; i < layers; ++i)
            videos.push_back(block("video", {{"id", "v" + std::to_string(i)}, {"file", "save/anim.mja"}}));
        videos.push_back(block("flip", {}));
        {
            CVeltaneHarness other(here);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            if (marked)
                for (const CScriptBlock &video : videos)
                    other.veltane().caret.queue.push_back(video);
            other.dispatchText("[save file=slot.dat]");
        }
        here.playerData = here.game + "/another-player";
        CVeltaneHarness player(here);
        ASSERT_NO_FATAL_FAILURE(loadToTheLineAfter(player));
        if (!marked)
            for (const CScriptBlock &video : videos)
                player.dispatch(video);
        // The second frame is due after a thirtieth of a second; the stage shows it as it draws,
        // one layer's at a time once a frame's marked work is spent.
        for (int frame = 0; frame < 16; ++frame) {
            player.runFrame();
            player.veltane().stage->render();
        }

        const CMarkedSpending &spending = *player.veltane().markedSpending;
        uint64_t shown = 0;
        int large = 0;
        for (int i = 0; i < layers; ++i) {
            const std::shared_ptr<CVeltaneLayer> layer = player.veltane().findLayer("v" + std::to_string(i));
            ASSERT_NE(layer, nullptr);
            const std::shared_ptr<ISurface> picture = layer->getSurface();
            ASSERT_NE(picture, nullptr);
            shown +=
                static_cast<uint64_t>(picture->getWidth()) * static_cast<uint64_t>(picture->getHeight()) * 4;
            large += picture->getWidth() == kSide ? 1 : 0;
        }
        // Every frame shown is charged, at its own size.
        EXPECT_EQ(spending.kept(KeptKind::Pictures), shown);
        EXPECT_LE(spending.keptInAll(), CMarkedSpending::kSessionBytes);
        if (marked) {
            EXPECT_GE(large, 3);
            EXPECT_LT(large, kLayers) << "the session's memory holds no more";
        } else {
            EXPECT_EQ(large, 1);
        }
        for (int i = 0; i < layers; ++i)
            player.dispatchText("[lydel id=v" + std::to_string(i) + "]");
        player.dispatchText("[flip]");
        player.runFrame();
        player.veltane().stage->render();
        EXPECT_EQ(spending.kept(KeptKind::Pictures), 0u) << "given back with the layers";
    }
}

} // namespace
} // namespace veltane::test
