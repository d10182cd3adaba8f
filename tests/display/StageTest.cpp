// The stage without a display: renderer choice and fallback, screen placement and bars, power
// saving, the screen cleared every frame, the transition snapshot, message layers, layer removal
// and screenshots.
#include "stage/Stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/TempFolder.h"
#include "display/GdiRenderer.h"
#include "display/GpuRenderer.h"
#include "display/Layer.h"
#include "display/LayerSet.h"
#include "display/Png.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "input/InputBase.h"
#include "platform/Charset.h"
#include "platform/GpuDevice.h"
#include "platform/NullPresenter.h"
#include "resource/DynamicVariables.h"
#include "text/LinkableTextLayer.h"

namespace veltane {
namespace {

constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// The software blend divides by 256 and scaling filters, so channels may come out a little lower.
::testing::AssertionResult closeColour(uint32_t actual, uint32_t expected, int tolerance = 2) {
    for (int shift = 0; shift < 24; shift += 8) {
        int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (a < e - tolerance || a > e + tolerance)
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is not close to 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}
#define EXPECT_COLOUR(actual, expected) EXPECT_TRUE(closeColour((actual), (expected)))
// Scaled pictures are filtered bilinearly.
#define EXPECT_SCALED_COLOUR(actual, expected) EXPECT_TRUE(closeColour((actual), (expected), 6))

// A GPU renderer as the stage sees one: it draws in software but is not the GDI renderer.
class FakeGpuRenderer : public CGdiRenderer {
public:
    FakeGpuRenderer(int width, int height, bool failInitialize)
        : CGdiRenderer(std::make_shared<platform::CNullPresenter>(width, height)),
          failInitialize(failInitialize) {}
    bool initialize(WindowHandle window) override {
        ++initializeCalls;
        return failInitialize || CGdiRenderer::initialize(window);
    }
    bool failInitialize;
    int initializeCalls = 0;
};

// The GPU renderer on a hidden window of its own, whatever window the stage hands it.
class HiddenWindowGpuRenderer : public CGpuRenderer {
public:
    HiddenWindowGpuRenderer(int width, int height) : window(platform::createHiddenGpuWindow(width, height)) {}
    ~HiddenWindowGpuRenderer() override {
        releaseDevice();
        platform::destroyGpuWindow(window);
    }
    bool initialize(WindowHandle) override { return !window || CGpuRenderer::initialize(window); }

private:
    void *window;
};

class StageTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedFactories = stageRendererFactories();
        stageRendererFactories() = defaultStageRendererFactories();
        CDynamicVariables::destroyInstance();
        setGame(800, 600);
    }
    void TearDown() override {
        stage.reset();
        stageRendererFactories() = savedFactories;
        CDynamicVariables::destroyInstance();
        deleteAllTweens();
    }

    void setGame(int width, int height) {
        CDynamicVariables::instance().setInt("ini.Width", width);
        CDynamicVariables::instance().setInt("ini.Height", height);
    }
    // A stage on a headless window of the given client size.
    CStage &makeStage(int windowWidth, int windowHeight) {
        presenter = std::make_shared<platform::CNullPresenter>(windowWidth, windowHeight);
        auto shared = presenter;
        stageRendererFactories().makePresenter = [shared](CGameWindow *) { return shared; };
        stage = std::make_unique<CStage>(nullptr);
        return *stage;
    }

    // An image layer in an engine-layer wrapper, as the layer tags make them.
    std::shared_ptr<CVeltaneLayer> image(int w, int h, uint32_t colour) {
        auto renderer = stage->getRenderer();
        auto layer = renderer->createLayer();
        auto surface = renderer->createSurface();
        surface->create(w, h, SURFACE_ARGB32, 0);
        surface->lock(); // a GPU surface's pixels are reached only while locked
        surface->fill(colour);
        layer->setSurface(surface);
        return std::make_shared<CVeltaneLayer>(renderer, stage->surfaceLender(), layer);
    }
    void frame() {
        stage->update();
        stage->render();
    }
    // The colour at (x, y) of the frame last drawn, as 0xRRGGBB, from either renderer.
    uint32_t shownPixel(int x, int y) {
        auto shot = makeSurface();
        stage->getRenderer()->captureScreen(shot);
        return shot->getPixel(TPoint<int>(x, y)) & 0xFFFFFFu;
    }
    // The frame buffer's colour at (x, y) as 0xRRGGBB.
    uint32_t pixel(int x, int y) {
        auto gdi = std::dynamic_pointer_cast<CGdiRenderer>(stage->getRenderer());
        return gdi->getPixel(TPoint<int>(x, y)) & 0xFFFFFFu;
    }

    StageRendererFactories savedFactories;
    std::shared_ptr<platform::CNullPresenter> presenter;
    std::unique_ptr<CStage> stage;
};

TEST_F(StageTest, UsesTheGpuRendererWhenItStartsAndFallsBackWhenItDoesNot) {
    struct Case {
        const char *name;
        bool haveGpu, gpuFails, forceByArgument, forceBySetting;
        bool expectSoftware;
        int expectInitializeCalls;
    } cases[] = {
        {"no GPU renderer in the build", false, false, false, false, true, 0},
        {"GPU starts", true, false, false, false, false, 1},
        {"GPU fails", true, true, false, false, true, 1},
        {"fsr on the command line", true, false, true, false, true, 0},
        {"ForceSoftwareRender", true, false, false, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stage.reset();
        CDynamicVariables::destroyInstance();
        setGame(800, 600);
        if (c.forceByArgument)
            CDynamicVariables::instance().setStringMap("ApplicationArguments", {{"fsr", ""}});
        CDynamicVariables::instance().setBool("ini.ForceSoftwareRender", c.forceBySetting);
        std::shared_ptr<FakeGpuRenderer> gpu;
        stageRendererFactories().makeGpuRenderer = nullptr;
        if (c.haveGpu) {
            gpu = std::make_shared<FakeGpuRenderer>(800, 600, c.gpuFails);
            stageRendererFactories().makeGpuRenderer = [gpu]() { return gpu; };
        }
        makeStage(800, 600);
        EXPECT_EQ(stage->usesGdiRenderer(), c.expectSoftware);
        EXPECT_EQ(stage->getRenderer() == gpu, !c.expectSoftware);
        if (gpu) {
            EXPECT_EQ(gpu->initializeCalls, c.expectInitializeCalls);
        }
        EXPECT_EQ(stage->getRenderer()->getWidth(), 800);
    }
}

TEST_F(StageTest, LaysOutAnOtherSizedGameScreen) {
    CInputBase input;
    ASSERT_EQ(currentInput, &input);

    makeStage(1280, 720);
    EXPECT_FLOAT_EQ(stage->getScreenScale(), 1.2f);
    EXPECT_FLOAT_EQ(stage->getScreenOffsetX(), 160.0f);
    EXPECT_FLOAT_EQ(stage->getScreenOffsetY(), 0.0f);
    const CMatrix2D &m = stage->getUpdateMatrix();
    EXPECT_FLOAT_EQ(m.a, 1.2f);
    EXPECT_FLOAT_EQ(m.d, 1.2f);
    EXPECT_NEAR(m.tx, 160.0f, 1e-3);
    EXPECT_EQ(m.b, 0.0f);
    EXPECT_EQ(m.c, 0.0f);
    EXPECT_EQ(m.ty, 0.0f);
    EXPECT_EQ(stage->getScreenMatrix(), stage->getUpdateMatrix());
    EXPECT_EQ(stage->getSideSurface()->getWidth(), 160);
    EXPECT_EQ(stage->getSideSurface()->getHeight(), 720);
    EXPECT_TRUE(stage->getSideLayer1()->isVisible());
    EXPECT_TRUE(stage->getSideLayer2()->isVisible());
    EXPECT_FLOAT_EQ(stage->getSideLayer2()->getX(), 1120.0f);
    EXPECT_FLOAT_EQ(input.getScale(), 600.0f / 720.0f);
    EXPECT_FLOAT_EQ(input.getOffsetX(), 160.0f);

    // The picture sits between two black bars.
    stage->getRootLayer()->setChild("bg", image(800, 600, kRed));
    stage->flip();
    frame();
    EXPECT_EQ(pixel(100, 360), 0u);
    EXPECT_SCALED_COLOUR(pixel(170, 360), 0xFF0000u);
    EXPECT_SCALED_COLOUR(pixel(1110, 360), 0xFF0000u);
    EXPECT_EQ(pixel(1200, 360), 0u);

    CDynamicVariables::instance().setBool("ini.SideCut", true);
    makeStage(1280, 720);
    EXPECT_FLOAT_EQ(stage->getScreenScale(), 1.6f);
    EXPECT_FLOAT_EQ(stage->getScreenOffsetX(), 0.0f);
    EXPECT_FLOAT_EQ(stage->getScreenOffsetY(), -120.0f);
    EXPECT_FALSE(stage->getSideLayer1()->isVisible());
    EXPECT_FALSE(stage->getSideLayer2()->isVisible());
    EXPECT_FLOAT_EQ(input.getScale(), 800.0f / 1280.0f);
    EXPECT_FLOAT_EQ(input.getOffsetY(), -120.0f);
}

TEST_F(StageTest, SidePictureIsTiledIntoTheBarsAndAMissingOneLeavesThemBlack) {
    testing::TempFolder folder;
    const int savedCharset = getCharsetCode();
    setCharsetCode(2);
    // A 2 x 2 picture: red and green over blue and white.
    auto tile = makeSurface();
    ASSERT_FALSE(tile->create(2, 2, SURFACE_RGB32, 0));
    const uint32_t colours[4] = {kRed, kGreen, kBlue, 0xFFFFFFFFu};
    for (int i = 0; i < 4; ++i)
        std::memcpy(tile->getLine(i / 2) + (i % 2) * 4, &colours[i], 4);
    MemoryBuffer buffer;
    buffer.capacity = 1024;
    buffer.data = new uint8_t[buffer.capacity];
    ASSERT_FALSE(CPng().save(tile, buffer, -1));
    folder.write("帯.png", std::string(reinterpret_cast<char *>(buffer.data), buffer.size));
    delete[] buffer.data;

    CDynamicVariables::instance().setString("ini.SidePicture", "帯.png");
    makeStage(1280, 720);
    ASSERT_NE(stage->getSidePicture(), nullptr);
    frame();
    // Both bars repeat the picture from their own top left.
    const struct {
        int x, y;
        uint32_t colour;
    } expected[] = {{0, 0, 0xFF0000},    {1, 0, 0x00FF00},    {0, 1, 0x0000FF},
                    {1, 1, 0xFFFFFF},    {2, 2, 0xFF0000},    {159, 719, 0xFFFFFF},
                    {1120, 0, 0xFF0000}, {1121, 1, 0xFFFFFF}, {1279, 718, 0x00FF00}};
    for (const auto &e : expected)
        EXPECT_COLOUR(pixel(e.x, e.y), e.colour) << e.x << "," << e.y;

    CDynamicVariables::instance().setString("ini.SidePicture", "無い.png");
    makeStage(1280, 720);
    EXPECT_EQ(stage->getSidePicture(), nullptr);
    frame();
    EXPECT_EQ(pixel(0, 0), 0u);
    EXPECT_EQ(pixel(1279, 719), 0u);
    setCharsetCode(savedCharset);
}

TEST_F(StageTest, ZeroGameSizeTakesTheWindowSize) {
    CInputBase input;
    setGame(0, 0);
    makeStage(1024, 576);
    EXPECT_EQ(stage->getScreenWidth(), 1024);
    EXPECT_EQ(stage->getScreenHeight(), 576);
    EXPECT_EQ(stage->getUpdateMatrix(), CMatrix2D());
    EXPECT_FALSE(stage->getSideLayer1()->isVisible());
    EXPECT_FLOAT_EQ(input.getScale(), 1.0f);
    EXPECT_FLOAT_EQ(input.getOffsetX(), 0.0f);

    // A window without a client area gives no game size at all: nothing is scaled by it.
    setGame(0, 0);
    makeStage(0, 0);
    EXPECT_EQ(stage->getScreenWidth(), 0);
    EXPECT_EQ(stage->getUpdateMatrix(), CMatrix2D());
    frame();
}

TEST_F(StageTest, PowerSavingDrawsOnlyChangedFrames) {
    CDynamicVariables::instance().setInt("ini.PowerSaving", 1);
    setGame(8, 4);
    makeStage(8, 4);
    stage->getRootLayer()->setChild("bg", image(8, 4, kRed));
    stage->flip();
    EXPECT_EQ(stage->getPowerSaving(), 2);
    frame();
    EXPECT_EQ(presenter->framesPresented, 1);
    EXPECT_EQ(stage->getPowerSaving(), 1);
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(presenter->framesPresented, 1) << "nothing changed";

    // A flip draws exactly one frame, even when nothing is dirty.
    stage->flip();
    for (int i = 0; i < 3; ++i)
        frame();
    EXPECT_EQ(presenter->framesPresented, 2);

    // A change on a shown layer draws again.
    stage->getRootLayer()->findChild("bg")->setX(1.0f);
    frame();
    frame();
    EXPECT_EQ(presenter->framesPresented, 3);

    // Without power saving every frame is drawn.
    stage->setPowerSaving(0);
    frame();
    frame();
    EXPECT_EQ(presenter->framesPresented, 5);
}

// Layers need not cover the screen (a message window over no background): where none draws
// in a frame, nothing of an earlier frame stays, and a translucent layer does not build up
// over itself from frame to frame. Both renderers draw only what changed, so each is shown
// over frames that change and frames that do not.
TEST_F(StageTest, WhatNoLayerCoversIsClearedEveryFrame) {
    for (const bool gpu : {false, true}) {
        SCOPED_TRACE(gpu ? "GPU renderer" : "software renderer");
        stage.reset();
        setGame(64, 48);
        stageRendererFactories().makeGpuRenderer = nullptr;
        if (gpu)
            stageRendererFactories().makeGpuRenderer = [] {
                return std::make_shared<HiddenWindowGpuRenderer>(64, 48);
            };
        makeStage(64, 48);
        ASSERT_EQ(stage->usesGdiRenderer(), !gpu);
        auto root = stage->getRootLayer();
        auto place = [&](const std::string &name, int x, int y, int w, int h, uint32_t colour) {
            auto layer = image(w, h, colour);
            layer->setX(static_cast<float>(x));
            layer->setY(static_cast<float>(y));
            root->setChild(name, layer);
        };
        // A window's translucent frame, a name over the bare screen and a word over the frame.
        place("frame", 8, 24, 48, 16, 0xC0102040u);
        place("name", 4, 4, 16, 8, 0xFFFFCC66u);
        place("word", 20, 28, 16, 8, 0xFFFFFFFFu);
        stage->flip();
        frame();
        EXPECT_COLOUR(shownPixel(8, 6), 0xFFCC66u);
        EXPECT_COLOUR(shownPixel(24, 30), 0xFFFFFFu);
        const uint32_t frameColour = shownPixel(50, 36);
        EXPECT_NE(frameColour, 0u);
        frame();
        frame();
        EXPECT_EQ(shownPixel(50, 36), frameColour) << "the frame blended over itself";

        // The page ends: the name and the word go, the frame stays.
        root->setChild("name", nullptr);
        root->setChild("word", nullptr);
        stage->flip();
        frame();
        EXPECT_EQ(shownPixel(8, 6), 0u);
        EXPECT_EQ(shownPixel(24, 30), frameColour);
        EXPECT_EQ(shownPixel(50, 36), frameColour);

        // A layer that moves leaves the screen clear behind it.
        place("name", 4, 4, 16, 8, 0xFFFFCC66u);
        stage->flip();
        frame();
        root->findChild("name")->setX(40.0f);
        frame();
        EXPECT_EQ(shownPixel(8, 6), 0u);
        EXPECT_COLOUR(shownPixel(44, 6), 0xFFCC66u);
        stage.reset();
    }
}

TEST_F(StageTest, TransitionSnapshotFollowsTheForePageAndClearsWhenTheBackIsEmpty) {
    setGame(8, 4);
    makeStage(8, 4);
    auto root = stage->getRootLayer();
    root->setChild("a", image(8, 4, kBlue));
    stage->flip();
    frame();
    EXPECT_COLOUR(pixel(3, 2), 0x0000FFu);

    // The back page shows through the transition layer while a transition runs.
    root->setChild("a", image(8, 4, kRed));
    stage->setTransitionState(CStage::TRANSITION_FADE);
    frame();
    EXPECT_COLOUR(pixel(3, 2), 0xFF0000u);

    // A back-page edit alone leaves the snapshot as it is...
    root->setChild("a", image(8, 4, kGreen));
    frame();
    EXPECT_COLOUR(pixel(3, 2), 0xFF0000u);
    // ...a dirty fore page refreshes it.
    root->getForeChildren().at("a")->addDirtyFlags(DIRTY_REDRAW);
    frame();
    EXPECT_COLOUR(pixel(3, 2), 0x00FF00u);

    // The flip ends the transition and shows the new page.
    stage->flip();
    frame();
    EXPECT_EQ(stage->getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_COLOUR(pixel(3, 2), 0x00FF00u);

    // An empty back page gives an empty snapshot, not the previous picture.
    root->setChild("a", nullptr);
    stage->setTransitionState(CStage::TRANSITION_FADE);
    frame();
    EXPECT_EQ(pixel(3, 2), 0u);
}

TEST_F(StageTest, RuleTransitionPutsTheMaskOnAndFlipTakesItOff) {
    setGame(8, 4);
    makeStage(8, 4);
    auto mask = stage->getRenderer()->createSurface();
    mask->create(8, 4, SURFACE_ALPHA8, 0);
    mask->fill(0);
    stage->setTransitionMask(mask);
    stage->setTransitionVague(16);
    stage->setTransitionState(CStage::TRANSITION_RULE);
    stage->setTransitionProgress(100);
    frame();
    int vague = 0, step = 0;
    stage->getTransitionLayer()->getMaskTransition(vague, step);
    EXPECT_EQ(vague, 16);
    EXPECT_EQ(step, 100);
    EXPECT_EQ(stage->getTransitionLayer()->getMaskSurface(), mask);

    stage->flip();
    stage->getTransitionLayer()->getMaskTransition(vague, step);
    EXPECT_EQ(vague, -1);
    EXPECT_EQ(step, 0);
    EXPECT_EQ(stage->getTransitionLayer()->getMaskSurface(), nullptr);
}

TEST_F(StageTest, RemoveLayerReportsTheRemovedSubtree) {
    makeStage(800, 600);
    auto root = stage->getRootLayer();
    root->setChild("a.b", image(4, 4, kRed));
    root->setChild("c", image(4, 4, kRed));

    std::vector<std::string> names;
    stage->removeLayer("missing", &names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(root->getBackChildren().size(), 2u);

    stage->removeLayer("a", &names);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b"}));
    EXPECT_EQ(root->findChild("a"), nullptr);
    EXPECT_NE(root->findChild("c"), nullptr);
    stage->removeLayer("c", nullptr);
    EXPECT_TRUE(root->getBackChildren().empty());
}

TEST_F(StageTest, MessageLayers) {
    makeStage(800, 600);
    auto root = stage->getRootLayer();
    ASSERT_EQ(stage->getMessageLayers().count(""), 1u);
    EXPECT_EQ(stage->getCurrentMessageLayer(), stage->getMessageLayers().at("").layer);
    EXPECT_FALSE(stage->getMessageLayers().at("").attached);
    EXPECT_TRUE(root->getBackChildren().empty());

    stage->activateMessageLayer("メッセージ", 1);
    auto first = stage->getCurrentMessageLayer();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(stage->getMessageLayers().at("メッセージ").attached);

    // Activating it attached again keeps one wrapper, around a copy of the layer.
    stage->activateMessageLayer("メッセージ", 1);
    auto second = stage->getCurrentMessageLayer();
    EXPECT_NE(second, first);
    EXPECT_EQ(root->getBackChildren().size(), 1u);
    auto wrapper = root->findChild("メッセージ");
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getForePage(), std::static_pointer_cast<ILayer>(second));

    // Mode 0 changes nothing; -1 detaches.
    stage->activateMessageLayer("", 0);
    EXPECT_EQ(stage->getCurrentMessageLayer(), stage->getMessageLayers().at("").layer);
    stage->activateMessageLayer("メッセージ", 0);
    EXPECT_EQ(stage->getCurrentMessageLayer(), second);
    stage->activateMessageLayer("メッセージ", -1);
    EXPECT_FALSE(stage->getMessageLayers().at("メッセージ").attached);
    EXPECT_EQ(root->findChild("メッセージ"), nullptr);
    EXPECT_EQ(stage->getMessageLayers().size(), 2u);
    frame();
}

TEST_F(StageTest, DestructionStopsMessageLayerTweens) {
    makeStage(800, 600);
    int value = 0;
    auto *tween = new TTween<int>([&value](int v) { value = v; }, 0, 100, 1000, 0);
    int id = registerTween(tween);
    stage->getMessageLayerTweens()[""].insert(id);
    stage->getMessageLayerTweens()["no such layer"].insert(id + 1000);
    stage.reset();
    EXPECT_TRUE(tween->isFinished());
}

TEST_F(StageTest, ScreenshotIsTheCaptureWithoutBars) {
    makeStage(1280, 720);
    EXPECT_EQ(stage->takeScreenshot(800, 600), nullptr) << "nothing captured yet";

    stage->getRootLayer()->setChild("bg", image(800, 600, kRed));
    stage->flip();
    frame();
    stage->getRenderer()->captureScreen(stage->getCaptureSurface());
    stage->setCaptureOffsets(stage->getScreenOffsetX(), stage->getScreenOffsetY());
    auto shot = stage->takeScreenshot(400, 300);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->getWidth(), 400);
    EXPECT_EQ(shot->getFormat(), SURFACE_RGB32);
    for (TPoint<int> p : {TPoint<int>(0, 0), TPoint<int>(399, 150), TPoint<int>(200, 299)})
        EXPECT_SCALED_COLOUR(shot->getPixel(p) & 0xFFFFFFu, 0xFF0000u) << p.x << "," << p.y;

    // A cut screen has negative offsets: the whole capture is the game screen, and nothing
    // outside the capture is read.
    stage->getCaptureSurface()->fill(0xFF00FF00u);
    stage->setCaptureOffsets(0.0f, -120.0f);
    shot = stage->takeScreenshot(800, 600);
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(shot->getPixel(TPoint<int>(0, 0)) & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(799, 599)) & 0xFFFFFFu, 0x00FF00u);

    EXPECT_EQ(stage->takeScreenshot(0, 600), nullptr);
}

} // namespace
} // namespace veltane
