// Helpers of the text layer tests: a renderer that makes software layers drawing into a
// memory target, a layer that remembers the character of every glyph it makes, and a fixture
// with a small text box in UTF-8 over the fixed-box font.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/FixedFont.h"
#include "display/GraphicsRenderer.h"
#include "display/Layer.h"
#include "display/Surface.h"
#include "display/TweenRegistry.h"
#include "input/InputBase.h"
#include "platform/Charset.h"
#include "text/FontRenderer.h"
#include "text/LinkableTextLayer.h"

namespace veltane {
namespace test {

// Software layers and memory surfaces; layers draw into target.
class SoftwareRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<SoftwareRenderer> {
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

// A pointer the test moves and presses; client and scene coordinates coincide.
class TestPointer : public CInputBase {
public:
    TPoint<int32_t> getPointerClientPosition() override { return TPoint<int32_t>(px, py); }
    TPoint<float> getPointerPosition() override {
        return TPoint<float>(static_cast<float>(px), static_cast<float>(py));
    }
    bool isKeyDown(int32_t code) override { return code == 1 && pressed; }
    bool isKeyPressed(int32_t code) override { return code == 1 && pressed; }
    bool isKeyTriggered(int32_t code) override { return code == 1 && pressed; }

    int px = -100;
    int py = -100;
    bool pressed = false;
};

// A linkable text layer that remembers the character code of each glyph index.
class RecordingTextLayer : public CLinkableTextLayer {
public:
    using CLinkableTextLayer::CLinkableTextLayer;

    std::unique_ptr<COneChar> createChar(int32_t code, bool ruby) override {
        codes[charCount] = code;
        return CLinkableTextLayer::createChar(code, ruby);
    }

    std::string textOf(const COneBlock &block) const {
        std::string text;
        for (const auto &c : block.chars)
            text += characterOf(c->index);
        if (!block.rubyChars.empty()) {
            text += "(";
            for (const auto &c : block.rubyChars)
                text += characterOf(c->index);
            text += ")";
        }
        return text.empty() ? "_" : text;
    }

    // The lines as "block|block / block|...": each block its characters (ruby in
    // parentheses), "_" for a block without glyphs.
    std::string describe() const {
        std::string out;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0)
                out += " / ";
            for (size_t j = 0; j < lines[i]->blocks.size(); ++j) {
                if (j > 0)
                    out += "|";
                out += textOf(*lines[i]->blocks[j]);
            }
        }
        return out;
    }

    std::map<int, int32_t> codes;

private:
    std::string characterOf(int index) const {
        auto found = codes.find(index);
        if (found == codes.end())
            return "?";
        const uint32_t c = static_cast<uint32_t>(found->second);
        std::string s;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
        return s;
    }
};

// A UTF-8 layer over the fixed font: size 10 (wide glyphs 10 wide, ASCII 5), ruby size 4,
// so every line is 14 high; the text box is 30 x 100 until a test changes it.
class TextLayerTest : public testing::Test {
protected:
    TextLayerTest() {
        savedCharset = getCharsetCode();
        setCharsetCode(CHARSET_UTF8);
        renderer = std::make_shared<SoftwareRenderer>();
        savedInput = currentInput;
        currentInput = &pointer;
        fontRenderer = makeFontRenderer({std::make_shared<FixedFont>()}, renderer);
        layer = newLayer();
    }
    // A layer of the fixture's style.
    std::shared_ptr<RecordingTextLayer> newLayer() {
        auto made = std::make_shared<RecordingTextLayer>(fontRenderer, renderer);
        CTextLayer::CProperty &p = made->getProperty();
        p.size = 10;
        p.rubySize = 4;
        p.width = 30;
        p.height = 100;
        return made;
    }
    ~TextLayerTest() override {
        layer.reset();
        deleteAllTweens();
        currentInput = savedInput;
        setCharsetCode(savedCharset);
    }

    CTextLayer::CProperty &property() { return layer->getProperty(); }
    // One frame of the layer: its update pass, then its draw pass.
    void frame() {
        layer->update(CMatrix2D(), 1.0f);
        layer->clearDirtyFlags();
        layer->render(CMatrix2D(), 1.0f);
    }

    int savedCharset = 0;
    CInputBase *savedInput = nullptr;
    TestPointer pointer;
    std::shared_ptr<SoftwareRenderer> renderer;
    std::shared_ptr<CFontRenderer> fontRenderer;
    std::shared_ptr<RecordingTextLayer> layer;
};

} // namespace test
} // namespace veltane
