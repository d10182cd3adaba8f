// Engine layers: tag attributes and the page flip, dragging suspension, pixel edits on shared
// images, collection by dotted name, tweens, video and the return of borrowed images.
#include <gtest/gtest.h>

#include <map>

#include "display/AnimationLayer.h"
#include "display/LayerSetTestSupport.h"
#include "display/SurfaceManager.h"
#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"

namespace veltane {
namespace {

using test::SoftwareScene;

// Counts loans per surface the way the surface manager does.
class FakeLender : public ISurfaceLender {
public:
    // Each bind adds one loan for that surface.
    void bind(const std::shared_ptr<ISurface> &surface) { ++counts[surface.get()]; }
    void releaseSurface(ISurface *surface) override {
        auto it = counts.find(surface);
        // A release with no loan is counted and the count is left as it is, so tests can check
        // that no surface is given back twice.
        if (it == counts.end() || it->second == 0) {
            ++unlentReleases;
            return;
        }
        --it->second;
    }
    // A surface that was never bound counts as zero loans.
    int getBindCount(ISurface *surface) override {
        auto it = counts.find(surface);
        return it == counts.end() ? 0 : it->second;
    }
    // Records each removal so tests can check which images left the cache.
    void removeCachedSurfaceByPointer(ISurface *surface) override { removedFromCache.push_back(surface); }

    std::map<ISurface *, int> counts;
    std::vector<ISurface *> removedFromCache;
    int unlentReleases = 0;
};

// A layer whose pixel edit fills the image with one colour.
class FillingLayer : public CVeltaneLayer {
public:
    using CVeltaneLayer::CVeltaneLayer;
    // Records which surface was edited, fills it with the hex colour from the tag, and returns a
    // failure string only when the tag has a fail attribute.
    std::string processPixels(std::shared_ptr<ISurface> surface, const CScriptBlock &block) override {
        edited.push_back(surface.get());
        surface->fill(static_cast<uint32_t>(std::stoul(block.attributes.at("colour"), nullptr, 16)));
        // An empty string is the success result of an edit.
        return block.attributes.count("fail") ? "failed" : "";
    }
    std::vector<ISurface *> edited;
};

class VeltaneLayerTest : public ::testing::Test {
protected:
    // A group layer with no page of its own.
    std::shared_ptr<CVeltaneLayer> root() { return std::make_shared<CVeltaneLayer>(scene.renderer, lender); }
    // Makes a filled surface and records one loan for it, as binding an image would.
    std::shared_ptr<ISurface> borrowed(int w, int h, uint32_t colour) {
        auto surface = scene.renderer->createSurface();
        surface->create(w, h, SURFACE_ARGB32, 0);
        surface->fill(colour);
        lender->bind(surface);
        return surface;
    }
    template <typename T = CVeltaneLayer>
    std::shared_ptr<T> image(std::shared_ptr<ISurface> surface, bool noBack = false) {
        auto page = scene.renderer->createLayer();
        page->setSurface(std::move(surface));
        return std::make_shared<T>(noBack, scene.renderer, lender, page);
    }
    static CScriptBlock tag(AttributeMap attributes) {
        CScriptBlock block("lyprop");
        block.attributes = std::move(attributes);
        return block;
    }

    // An 8 x 2 scene leaves room for a 2-pixel image at x 0 and at x 4.
    SoftwareScene scene{8, 2};
    std::shared_ptr<FakeLender> lender = std::make_shared<FakeLender>();
};

TEST_F(VeltaneLayerTest, AttributesShowAfterTheFlip) {
    auto top = root();
    auto layer = image(borrowed(2, 2, 0xFFFFFFFFu));
    top->setChild("bg", layer);
    // After the flip, attribute changes go to the back page until the next swap.
    top->swapPages();
    layer->applyAttributes(tag({{"left", "4"}, {"alpha", "255"}}));
    scene.draw(*top);
    EXPECT_GT(scene.pixel(0, 0), 0xF0F0F0u);
    EXPECT_EQ(scene.pixel(4, 0), 0u);
    EXPECT_FLOAT_EQ(layer->getX(), 0.0f);
    // getX reads the shown page, while the back page already holds left 4.
    EXPECT_FLOAT_EQ(layer->peekBackPage()->getX(), 4.0f);

    top->swapPages();
    scene.draw(*top);
    EXPECT_EQ(scene.pixel(0, 0), 0u);
    EXPECT_GT(scene.pixel(4, 0), 0xF0F0F0u);
}

TEST_F(VeltaneLayerTest, NoBackPageShowsAtOnce) {
    auto top = root();
    auto layer = image(borrowed(2, 2, 0xFFFFFFFFu), true);
    top->setChild("msg", layer);
    top->swapPages();
    layer->applyAttributes(tag({{"left", "4"}}));
    EXPECT_FALSE(layer->hasSeparateBackPage());
    scene.draw(*top);
    EXPECT_EQ(scene.pixel(0, 0), 0u);
    EXPECT_GT(scene.pixel(4, 0), 0xF0F0F0u);
}

TEST_F(VeltaneLayerTest, SuspendDraggingIsNotCounted) {
    auto top = root();
    auto dragged = image(borrowed(1, 1, 0xFFFFFFFFu));
    auto fixed = image(borrowed(1, 1, 0xFFFFFFFFu));
    dragged->setDraggable(true);
    // Creating the back page copies the draggable flag, so both pages are checked below.
    dragged->getBackPage(); // both pages carry the flag
    top->setChild("a", dragged);
    top->setChild("b", fixed);

    top->suspendDragging(true);
    // A second suspension is not counted, so the single resume below restores dragging.
    top->suspendDragging(true);
    EXPECT_FALSE(dragged->getForePage()->isDraggable());
    EXPECT_FALSE(dragged->peekBackPage()->isDraggable());
    top->suspendDragging(false);
    EXPECT_TRUE(dragged->getForePage()->isDraggable());
    EXPECT_TRUE(dragged->peekBackPage()->isDraggable());
    EXPECT_FALSE(fixed->isDraggable()) << "a page that was not draggable stays so";
    // Resuming again when nothing is suspended changes nothing.
    top->suspendDragging(false);
    EXPECT_TRUE(dragged->isDraggable());
}

TEST_F(VeltaneLayerTest, EditingASharedImageLeavesTheOtherLayerAlone) {
    auto shared = borrowed(2, 1, 0xFF0000FFu);
    // A second loan, so two borrowers share this surface.
    lender->bind(shared); // two layers show the same image
    auto mask = scene.renderer->createSurface();
    mask->create(2, 1, SURFACE_ALPHA8, 0);
    mask->fill(0x80);
    auto editor = image<FillingLayer>(shared);
    // The mask must survive the copy made for editing.
    editor->setMaskSurface(mask);
    auto other = image(shared);

    // With two loans on the surface, editPixels edits a copy and gives back the editor's loan.
    EXPECT_EQ(editor->editPixels(tag({{"colour", "FF00FF00"}})), "");
    ASSERT_NE(editor->getSurface(), shared);
    EXPECT_EQ(editor->edited, std::vector<ISurface *>{editor->getSurface().get()});
    EXPECT_EQ(editor->getSurface()->getPixel(TPoint<int>(1, 0)), 0xFF00FF00u);
    EXPECT_EQ(shared->getPixel(TPoint<int>(1, 0)), 0xFF0000FFu);
    EXPECT_EQ(other->getSurface(), shared);
    EXPECT_EQ(editor->getMaskSurface(), mask) << "the private copy keeps the mask";
    EXPECT_EQ(lender->getBindCount(shared.get()), 1) << "the editor's loan ended";
    EXPECT_TRUE(lender->removedFromCache.empty());

    // The only borrower edits in place and keeps the image out of the cache.
    auto alone = image<FillingLayer>(borrowed(2, 1, 0xFF0000FFu));
    alone->setMaskSurface(mask);
    auto own = alone->getSurface();
    // This layer holds the only loan, so it edits its surface in place.
    EXPECT_EQ(alone->editPixels(tag({{"colour", "FF123456"}})), "");
    EXPECT_EQ(alone->getSurface(), own);
    EXPECT_EQ(own->getPixel(TPoint<int>(0, 0)), 0xFF123456u);
    EXPECT_EQ(alone->getMaskSurface(), mask);
    EXPECT_EQ(lender->getBindCount(own.get()), 0);
    // The loan is given back and the image is removed from the cache, so the cache no longer holds
    // the edited image.
    EXPECT_EQ(lender->removedFromCache, std::vector<ISurface *>{own.get()});
}

TEST_F(VeltaneLayerTest, EditPixelsErrors) {
    auto group = std::make_shared<FillingLayer>(scene.renderer, lender);
    // A group layer has no surface, so editPixels returns an error message.
    EXPECT_EQ(group->editPixels(tag({{"colour", "0"}})), "このレイヤーにはサーフェイスがありません。");

    // Every frame of an animation is edited up to the end mark; a frame without an image fails.
    auto anime = std::make_shared<CAnimationLayer>();
    auto first = scene.imageLayer(1, 1, 0xFF000000u, 0, 0);
    auto second = scene.imageLayer(1, 1, 0xFF000000u, 0, 0);
    anime->resetFrames(first);
    anime->addFrame(second, 100);
    // The null frame at 200 is the end mark.
    anime->addFrame(nullptr, 200);
    anime->addFrame(std::make_shared<CLayer>(nullptr), 300); // after the end mark: never shown
    auto animated = std::make_shared<FillingLayer>(false, scene.renderer, lender, anime);
    // Only the two frames before the end mark are edited.
    EXPECT_EQ(animated->editPixels(tag({{"colour", "FFABCDEF"}})), "");
    EXPECT_EQ(animated->edited.size(), 2u);
    EXPECT_EQ(second->getSurface()->getPixel(TPoint<int>(0, 0)), 0xFFABCDEFu);

    // A frame without an image at 150 falls before the end mark, so the whole edit is now refused
    // with a message.
    anime->addFrame(std::make_shared<CLayer>(nullptr), 150);
    EXPECT_EQ(animated->editPixels(tag({{"colour", "0"}})),
              "このアニメーションレイヤーにはサーフェイスが含まれていないフレームがあります。");

    auto failing = image<FillingLayer>(borrowed(1, 1, 0));
    // The string returned by processPixels is passed back unchanged.
    EXPECT_EQ(failing->editPixels(tag({{"colour", "0"}, {"fail", "1"}})), "failed");
}

TEST_F(VeltaneLayerTest, CollectChildrenAndLayers) {
    auto top = root();
    // The dotted name also creates the group a in between.
    top->setChild("a.b", image(borrowed(1, 1, 0)));
    top->setChild("c", image(borrowed(1, 1, 0)));
    VeltaneLayerMap map;
    // collectChildren lists every descendant under its full dotted name.
    top->collectChildren(map);
    std::set<std::string> names;
    for (auto &entry : map)
        names.insert(entry.first);
    EXPECT_EQ(names, (std::set<std::string>{"a", "a.b", "c"}));
    EXPECT_EQ(map["a.b"], top->findChild("a.b"));

    VeltaneLayerMap some;
    // collectLayers takes the named layer and its descendants: a and a.b.
    top->collectLayers("a", some);
    EXPECT_EQ(some.size(), 2u);
    EXPECT_EQ(some.count("a.b"), 1u);
    VeltaneLayerMap none;
    // An unknown name leaves the map empty.
    top->collectLayers("x", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(VeltaneLayerTest, EventSwitchesReachEveryPageBelowAGroup) {
    auto top = root();
    auto shown = image(borrowed(1, 1, 0));
    top->setChild("a.b", shown);
    top->swapPages();
    // Gives shown a back page, so both of its pages must get the switch.
    shown->getBackPage();
    auto added = image(borrowed(1, 1, 0));
    top->setChild("c", added); // only in the back list so far
    // The switch reaches the fore and back pages of every layer below the group, including a layer
    // that is only in the back list.
    top->setEventEnabled(ILayer::EVENT_CLICK, false);
    EXPECT_FALSE(shown->getForePage()->isEventEnabled(ILayer::EVENT_CLICK));
    EXPECT_FALSE(shown->peekBackPage()->isEventEnabled(ILayer::EVENT_CLICK));
    EXPECT_FALSE(added->isEventEnabled(ILayer::EVENT_CLICK));
    // Only the event type that was named changes.
    EXPECT_TRUE(shown->isEventEnabled(ILayer::EVENT_ROLLOVER));
}

TEST_F(VeltaneLayerTest, BindCountsReturnToZeroWithASeparateBackPage) {
    auto surface = borrowed(2, 1, 0xFFFFFFFFu);
    auto mask = scene.renderer->createSurface();
    mask->create(2, 1, SURFACE_ALPHA8, 0);
    // The mask is lent like any other image, so it has to be given back too.
    lender->bind(mask);
    {
        auto layer = image(surface);
        layer->setMaskSurface(mask);
        // Even with a separate back page, the layer's end must give each loan back once, as the
        // zero counts below check.
        layer->getBackPage();
        ASSERT_TRUE(layer->hasSeparateBackPage());
        // An animation whose frames share one image gives it back once as well.
        auto anime = std::make_shared<CAnimationLayer>();
        auto frameImage = borrowed(1, 1, 0);
        auto frame = scene.imageLayer(1, 1, 0, 0, 0);
        frame->setSurface(frameImage);
        anime->resetFrames(frame);
        // The clone shows frameImage too, yet the zero counts below show its one loan given back
        // only once.
        anime->addFrame(frame->clone(true), 100);
        auto animated = std::make_shared<CVeltaneLayer>(false, scene.renderer, lender, anime);
        animated->getBackPage();
    }
    // Every loan, the mask's included, is back to zero, and no release came without a loan.
    for (auto &entry : lender->counts)
        EXPECT_EQ(entry.second, 0);
    EXPECT_EQ(lender->unlentReleases, 0);

    // A group gives back its mask.
    auto groupMask = scene.renderer->createSurface();
    lender->bind(groupMask);
    {
        auto group = root();
        group->setMaskSurface(groupMask);
    }
    // Destroying the group gave the mask's loan back.
    EXPECT_EQ(lender->getBindCount(groupMask.get()), 0);
}

TEST_F(VeltaneLayerTest, TweensStopWhenTheLayerDies) {
    float written = 0.0f;
    // The tween is in the registry before any layer knows its id.
    int id = registerTween(new TTween<float>([&](float v) { written = v; }, 0.0f, 100.0f, 1000, 0));
    {
        auto layer = root();
        // When the layer is destroyed at the end of this block, the tween stops.
        layer->addTween(id);
    }
    updateTweens(500);
    // Neither update applied anything, not even the start value.
    updateTweens(900);
    EXPECT_EQ(written, 0.0f) << "a stopped tween never touches its target";

    float completed = 0.0f;
    auto layer = root();
    layer->addTween(registerTween(new TTween<float>([&](float v) { completed = v; }, 0.0f, 100.0f, 1000, 0)));
    // An id that was never handed out, which completeTweens skips.
    layer->addTween(12345678); // gone long ago: skipped
    // Completes each known tween at once, which applies 100, and clears the id list.
    layer->completeTweens();
    EXPECT_EQ(completed, 100.0f);
    EXPECT_TRUE(layer->getTweenIds().empty());
    // This fixture has no TearDown that empties the registry, so the test empties it itself.
    deleteAllTweens();
}

// Counts the updates a layer asks of its video, which shows a new picture when told to.
class FakeVideo : public IVideoLayer {
public:
    bool open(std::shared_ptr<ISurface>, std::shared_ptr<CFile>, bool) override { return false; }
    // Each update counts one advance and reports whether a new picture arrived.
    bool update() override {
        ++updates;
        return newPicture;
    }
    bool isPlaying() override { return playing; }
    void setDelayMargin(int32_t) override {}
    void setEndCallback(std::function<void()>) override {}
    int updates = 0;
    bool playing = true;
    bool newPicture = true;
};

TEST_F(VeltaneLayerTest, VideoIsAdvancedWhileShownAndOnlyANewPictureIsAChange) {
    auto video = std::make_shared<FakeVideo>();
    auto page = scene.imageLayer(2, 2, 0xFFFFFFFFu, 0, 0);
    // The page shows the video's pictures, and the layer reports the video as its animation.
    auto layer = std::make_shared<CVeltaneLayer>(scene.renderer, lender, page, video);
    auto top = root();
    top->setChild("movie", layer);
    top->swapPages();
    EXPECT_TRUE(layer->isAnimationRunning());
    EXPECT_EQ(layer->getAnimation(), video);
    // Each draw of a shown layer advances the video once.
    scene.draw(*top);
    scene.draw(*top);
    EXPECT_EQ(video->updates, 2);
    EXPECT_NE(layer->getDirtyFlags() & DIRTY_REDRAW, 0) << "a new picture is drawn";
    EXPECT_TRUE(top->hasDirtyChildren(false)) << "a playing video keeps the stage drawing";

    // A frame still due, then the end: the layer stays as it was drawn.
    video->newPicture = false;
    // The third draw advances the video but brings no new picture, so no redraw flag is set.
    scene.draw(*top);
    EXPECT_EQ(layer->getDirtyFlags() & DIRTY_REDRAW, 0);
    video->playing = false;
    // Whether the layer counts as running follows the video's isPlaying.
    EXPECT_FALSE(layer->isAnimationRunning());
    EXPECT_FALSE(top->hasDirtyChildren(false)) << "an ended video is no change";

    // A hidden layer is not advanced, so the count stays at 3.
    layer->setVisible(false);
    scene.draw(*top);
    EXPECT_EQ(video->updates, 3);
}

} // namespace
} // namespace veltane

namespace veltane {
namespace {

// Images of one colour per name, made without files.
class PlainLoaders : public CImageLoaders {
public:
    PlainLoaders() : CImageLoaders(nullptr) {}
    // Every name loads, and only the colour depends on the name.
    bool loadImage(std::shared_ptr<ISurface> surface, const std::string &name) override {
        if (surface->create(2, 1, SURFACE_ARGB32, 0))
            return true;
        surface->fill(name == "red" ? 0xFFFF0000u : 0xFF0000FFu);
        return false;
    }
};

// The stage lends the manager to its layers the same way.
class ManagerLender : public ISurfaceLender {
public:
    // Passes each lender call on to the manager, as the stage does.
    explicit ManagerLender(std::shared_ptr<CSurfaceManager> manager) : manager(std::move(manager)) {}
    void releaseSurface(ISurface *surface) override { manager->releaseSurface(surface); }
    int getBindCount(ISurface *surface) override { return manager->getBindCount(surface); }
    void removeCachedSurfaceByPointer(ISurface *surface) override {
        manager->removeCachedSurfaceByPointer(surface);
    }
    std::shared_ptr<CSurfaceManager> manager;
};

// The manager runs a loader thread: the suite name carries "Thread".
TEST(VeltaneLayerThreadTest, LoansOfTheSurfaceManager) {
    SoftwareScene scene(4, 1);
    // The manager loads through PlainLoaders, so no files are read.
    auto manager = makeSurfaceManager(scene.renderer, std::make_shared<PlainLoaders>(), 1 << 20);
    auto lender = std::make_shared<ManagerLender>(manager);
    auto wrap = [&](const std::string &name) {
        auto page = scene.renderer->createLayer();
        page->setSurface(manager->bindSurface(name));
        return std::make_shared<FillingLayer>(false, scene.renderer, lender, page);
    };
    auto first = wrap("red");
    // Two binds of one name share one surface and count two loans.
    auto second = wrap("red");
    ISurface *red = second->getSurface().get();
    ASSERT_EQ(first->getSurface().get(), red);
    EXPECT_EQ(manager->getBindCount(red), 2);

    CScriptBlock block("edit");
    block.attributes["colour"] = "FF00FF00";
    // The surface is shared, so the edit goes to a copy and the red image keeps its pixels.
    EXPECT_EQ(first->editPixels(block), "");
    EXPECT_NE(first->getSurface().get(), red);
    EXPECT_EQ(red->getPixel(TPoint<int>(0, 0)), 0xFFFF0000u);
    // first gave its loan back when it moved to its copy.
    EXPECT_EQ(manager->getBindCount(red), 1);

    // The last borrower with a separate back page gives its loan back once; the image then
    // waits in the cache for the next bind.
    second->getBackPage();
    // second holds the last loan, and gives it back once even though it has a back page.
    second.reset();
    first.reset();
    EXPECT_EQ(manager->getBindCount(red), 0);
    // An image with no loans stays in the cache under its name and is no longer listed as bound.
    EXPECT_EQ(manager->getCachedSurfaces().count("red"), 1u);
    EXPECT_EQ(manager->getBoundSurfaces().size(), 0u);
    // Binding again returns the cached surface itself.
    EXPECT_EQ(manager->bindSurface("red").get(), red);
}

} // namespace
} // namespace veltane
