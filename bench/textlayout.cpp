// Text layout speed: a 400-character Japanese page with ruby, laid out and revealed by a
// message layer, alone and with the page drawn by the software renderer, beside the anchor of
// drawing the same glyph layers without a text layer. Thread CPU time, alternating rounds;
// prints pages per second and the time of one page against a 16 ms frame.
// The font is a stand-in with fixed glyph boxes: the figures are the text layer's, not a
// rasteriser's (each glyph is rasterised once per process anyway).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/Layer.h"
#include "display/Surface.h"
#include "display/TweenRegistry.h"
#include "platform/Charset.h"
#include "text/Font.h"
#include "text/FontRenderer.h"
#include "text/LinkableTextLayer.h"

using namespace veltane;

namespace {

// Every face opens; every glyph is an opaque box a little inside its advance.
class BoxFont : public CFont {
public:
    bool open(const std::string &, int, int pixelSize, bool, bool, bool) override {
        size = pixelSize;
        return false;
    }
    bool getGlyph(int32_t code, const uint8_t *&bitmap, int &originX, int &originY, int &width, int &height,
                  int &bytesPerPixel, int &pitch, int &advance) override {
        advance = code < 0x80 ? size / 2 : size;
        width = std::max(advance - 2, 1);
        height = std::max(size - 4, 1);
        pixels.assign(static_cast<size_t>(width * height), 255);
        bitmap = pixels.data();
        originX = 1;
        originY = 2;
        bytesPerPixel = 1;
        pitch = width;
        return false;
    }

private:
    std::vector<uint8_t> pixels;
};

// Software layers drawing into a memory frame.
class FrameRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<FrameRenderer> {
public:
    bool initialize(WindowHandle) override { return false; }
    bool beginFrame() override { return false; }
    void endFrame() override {}
    void clear() override {}
    int getWidth() const override { return target ? target->getWidth() : 0; }
    int getHeight() const override { return target ? target->getHeight() : 0; }
    ISurface *getRenderTarget() override { return target; }
    void setRenderTarget(ISurface *surface) override { target = surface; }
    void captureScreen(std::shared_ptr<ISurface>) override {}
    bool isClearPending() override { return false; }
    void setClearPending(bool) override {}
    std::shared_ptr<ILayer> createLayer() override { return makeLayer(shared_from_this()); }
    std::shared_ptr<ISurface> createSurface() override { return makeSurface(); }
    std::string compileEffect(const std::string &, const std::string &) override { return ""; }

    ISurface *target = nullptr;
};

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Characters of a UTF-8 text.
size_t characterCount(const std::string &text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// One page: narration with punctuation, brackets and a ruby word every sentence.
struct Piece {
    std::string text;
    std::string ruby; // empty: plain text
};

std::vector<Piece> makePage(size_t &characters) {
    const std::vector<Piece> sentence = {
        {"放課後の", ""},
        {"図書室", "としょしつ"},
        {"は、いつもより静かだった。", ""},
        {"「ねえ、聞いてる？」と", ""},
        {"彼女", "かのじょ"},
        {"は小さく笑った。", ""},
        {"窓の外では", ""},
        {"夕暮", "ゆうぐ"},
        {"れの風が、", ""},
        {"桜", "さくら"},
        {"の枝を揺らしている。", ""},
    };
    std::vector<Piece> page;
    characters = 0;
    while (characters < 400) {
        for (const Piece &piece : sentence) {
            if (characters >= 400)
                break;
            page.push_back(piece);
            characters += characterCount(piece.text);
        }
    }
    return page;
}

} // namespace

int main() {
    setCharsetCode(CHARSET_UTF8);
    auto renderer = std::make_shared<FrameRenderer>();
    auto frame = makeSurface();
    frame->create(1280, 720, SURFACE_RGB32, 0);
    renderer->setRenderTarget(frame.get());
    auto fontRenderer = makeFontRenderer({std::make_shared<BoxFont>()}, renderer);
    auto layer = makeLinkableTextLayer(fontRenderer, renderer);
    CTextLayer::CProperty &style = layer->getProperty();
    style.left = 40;
    style.top = 40;
    style.width = 1200;
    style.height = 640;
    style.size = 26;
    style.rubySize = 10;
    CTextLayer::CTweenInfo reveal;
    reveal.param = CTextLayer::CTweenInfo::PARAM_ALPHA;
    reveal.diff = -1.0f;
    reveal.time = 200;
    reveal.delay = 30;

    size_t characters = 0;
    const std::vector<Piece> page = makePage(characters);
    uint32_t clock = 1000;
    const auto layOut = [&] {
        layer->clear();
        for (const Piece &piece : page) {
            if (piece.ruby.empty())
                layer->addTextSimple(piece.text.c_str());
            else
                layer->addWord(piece.text.c_str(), piece.ruby.c_str());
        }
        layer->startTextTween({reveal}, false);
        updateTweens(clock += 16);
        layer->stopTextTweens();
        updateTweens(clock += 16);
    };
    const auto draw = [&] {
        layer->update(CMatrix2D(), 1.0f);
        layer->clearDirtyFlags();
        layer->render(CMatrix2D(), 1.0f);
    };

    // The anchor: the page's glyph surfaces drawn by new plain layers at the same places, as
    // many as a page has, without a text layer.
    struct Placed {
        std::shared_ptr<ISurface> surface;
        TRect<float> clip;
        float x, y;
    };
    layOut();
    draw();
    std::vector<Placed> glyphs;
    for (const auto &line : layer->getLines())
        for (const auto &block : line->blocks)
            for (const auto *row : {&block->chars, &block->rubyChars})
                for (const auto &c : *row) {
                    const auto *shown = dynamic_cast<const CDisplayObject *>(c->glyphLayer.get());
                    if (shown)
                        glyphs.push_back({c->glyphLayer->getSurface(), c->glyphLayer->getClipRect(),
                                          shown->getWorldMatrix().tx, shown->getWorldMatrix().ty});
                }
    const auto drawPlain = [&] {
        for (const Placed &g : glyphs) {
            std::shared_ptr<ILayer> plain = renderer->createLayer();
            plain->setSurface(g.surface);
            plain->setClipRect(g.clip);
            plain->setX(g.x);
            plain->setY(g.y);
            plain->update(CMatrix2D(), 1.0f);
            plain->clearDirtyFlags();
            plain->render(CMatrix2D(), 1.0f);
        }
    };

    const int rounds = 15;
    const int pagesPerRound = 20;
    std::vector<double> layoutMs, drawnMs, anchorMs;
    for (int r = 0; r < rounds; ++r) {
        double start = threadSeconds();
        for (int i = 0; i < pagesPerRound; ++i)
            layOut();
        layoutMs.push_back((threadSeconds() - start) * 1000.0 / pagesPerRound);
        start = threadSeconds();
        for (int i = 0; i < pagesPerRound; ++i) {
            layOut();
            draw();
        }
        drawnMs.push_back((threadSeconds() - start) * 1000.0 / pagesPerRound);
        start = threadSeconds();
        for (int i = 0; i < pagesPerRound; ++i)
            drawPlain();
        anchorMs.push_back((threadSeconds() - start) * 1000.0 / pagesPerRound);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double layout = median(layoutMs), drawn = median(drawnMs), anchor = median(anchorMs);
    std::printf("text layout (%zu characters with ruby, %zu glyph layers, software renderer, %d rounds)\n",
                characters, glyphs.size(), rounds);
    std::printf(
        "  layout and reveal:       %8.0f pages/s  %7.3f ms a page  (%.1f%% of a 16 ms frame; aim: well "
        "under it)\n",
        1000.0 / layout, layout, layout / 16.0 * 100.0);
    std::printf(
        "  layout, reveal and draw: %8.0f pages/s  %7.3f ms a page  (%.1f%% of a 16 ms frame; aim: well "
        "under it)\n",
        1000.0 / drawn, drawn, drawn / 16.0 * 100.0);
    std::printf("  anchor, the same glyph layers drawn alone: %7.3f ms; the page costs %.2fx the anchor\n",
                anchor, drawn / anchor);
    layer.reset();
    deleteAllTweens();
    return 0;
}
