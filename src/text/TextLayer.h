// The text layer: the layer that shows message text. It owns no image of its own; it holds
// lines, each line a list of unbreakable blocks (one per word), each block its glyphs and
// ruby glyphs, and each glyph shows one glyph surface of the font renderer through a layer of
// its own. Text is added word by word (TextLayout.cpp), arranged lazily into the text box of
// the style record (TextArrangement.cpp), and revealed and cleared by per-glyph tweens
// (TextTweens.cpp). Every message layer and back-log page is its subclass CLinkableTextLayer.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "display/Layer.h"

namespace veltane {

class CFontRenderer;

class CTextLayer : public CLayer {
public:
    // The complete text style of a text layer: its text box, the look of the layer as a
    // whole (the entire... fields and anchorCenter), the look of each character, the faces
    // and sizes of body text and ruby, shadow and outline widths and colours, spacing,
    // alignment, style bits and writing direction. A plain value; fields are copied in
    // declaration order.
    class CProperty {
    public:
        // Character blend modes (layerMode).
        enum { LAYER_NORMAL = 0, LAYER_ADD = 1, LAYER_MULTIPLY = 2, LAYER_SCREEN = 4 };
        // Line alignment (align).
        enum { ALIGN_LEFT = 0, ALIGN_CENTER = 1, ALIGN_RIGHT = 2, ALIGN_EQUALIZE = 3 };
        // Style bits (style). 0x02 and 0x04 meant shadow and outline in old saved records.
        enum : uint32_t {
            STYLE_BOLD = 0x08,
            STYLE_ITALIC = 0x10,
            STYLE_UNDERLINE = 0x20,
            STYLE_STRIKEOUT = 0x40
        };

        // "ＭＳ ゴシック" in Shift_JIS: strings in the record are in the engine's encoding.
        static constexpr const char DEFAULT_FACE[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

        float left = 0;
        float top = 0;
        float width = 640;
        float height = 480;
        float entireAnchorX = 0;
        float entireAnchorY = 0;
        bool anchorCenter = true;
        float entireAlpha = 1.0f;  // 0..1
        float entireXScale = 1.0f; // 1 = 100 %
        float entireYScale = 1.0f;
        float entireRotate = 0; // degrees
        int32_t layerMode = LAYER_NORMAL;
        bool visible = true;
        float alpha = 1.0f;
        float xScale = 1.0f;
        float yScale = 1.0f;
        float rotate = 0;
        std::string face = DEFAULT_FACE;
        std::string rubyFace = DEFAULT_FACE;
        uint32_t size = 24;  // pixels
        uint32_t shadow = 0; // widths in pixels
        uint32_t outline = 0;
        uint32_t rubySize = 8;
        uint32_t rubyShadow = 0;
        uint32_t rubyOutline = 0;
        float spaceTop = 0;
        float spaceMiddle = 0;
        float spaceBottom = 0;
        float kerning = 0;
        float rubyKerning = 0;
        uint32_t color = 0xFFFFFF; // 0xRRGGBB
        uint32_t shadowColor = 0;
        uint32_t outlineColor = 0;
        int32_t align = ALIGN_LEFT;
        uint32_t style = 0;
        bool vertical = false;
        bool hung = true;
    };

    // One property tween of a reveal or clear set; saved games store the fields in this order.
    class CTweenInfo {
    public:
        // The display property a tween drives.
        enum {
            PARAM_X = 0,
            PARAM_Y = 1,
            PARAM_ALPHA = 2,
            PARAM_SCALE_X = 3,
            PARAM_SCALE_Y = 4,
            PARAM_ROTATION = 5
        };

        int32_t param = PARAM_ALPHA; // any other value makes no tween
        bool entire = false;         // whole blocks move (about the text's common pivot)
        int32_t ease = 0;            // easing number of the tween
        float diff = 0;              // offset from the laid-out value
        int32_t time = 0;            // duration of each tween, ms
        int32_t delay = 0;           // ms between the starts of consecutive glyphs or blocks
        bool randomDelay = false;    // the starts come in a shuffled order
        int32_t yoyo = 0;            // yoyo count of each tween
        bool out = false;            // false: from value + diff to the value; true: the reverse
    };

    class COneLine : public CDisplayObject {
    public:
        // One unbreakable word: its glyphs, its ruby glyphs over them, and the click-wait
        // glyph when it carries one.
        class COneBlock : public CDisplayObject {
        public:
            // One glyph: a cell of the block that shows a glyph surface through its layer.
            class COneChar : public CDisplayObject {
            public:
                COneChar() = default;
                ~COneChar() override;
                COneChar(const COneChar &) = delete;
                COneChar &operator=(const COneChar &) = delete;

                // Resets position, alpha, scales and rotation to the laid-out values.
                virtual void applyLayout();
                // A copy for a cloned layer, with its own copy of the glyph layer.
                virtual std::unique_ptr<COneChar> copy();

                float getWidth() override { return advance; }
                int getDirtyFlags() override;
                void clearDirtyFlags() override;
                void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix,
                                     bool matrixIsFinal) override;
                void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                        bool matrixIsFinal) override;
                void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
                void onRender(CMatrix2D &world, float alpha, int dirty) override;

                // Remembers a text tween that writes into this glyph, and completes them all
                // (the glyph is about to go).
                void addTween(int id) { tweenIds.push_back(id); }
                void completeTweens();

                int32_t index = 0; // the layer's glyph count when it was made
                float cellX = 0;   // position of the cell in its block
                float cellY = 0;
                std::shared_ptr<ILayer> glyphLayer; // null for a glyph without pixels
                float advance = 0;                  // advance plus kerning; 0 without a positive advance
                float charAlpha = 1.0f;             // the style's alpha, scales and rotation
                float charScaleX = 1.0f;
                float charScaleY = 1.0f;
                float charRotation = 0;

            protected:
                void copyCharFrom(const COneChar &other);

                std::vector<int> tweenIds;
            };

            enum { HEAD_PROHIBITED = 1, FOOT_PROHIBITED = 2, INDENT_OPEN = 4, INDENT_CLOSE = 8 };

            COneBlock() = default;
            ~COneBlock() override;
            COneBlock(const COneBlock &) = delete;
            COneBlock &operator=(const COneBlock &) = delete;

            // Places the block at its laid-out position with the whole-text values, then
            // resets its glyphs.
            virtual void applyLayout();
            virtual void tweenChars(const CTweenInfo &info, std::deque<int> &order,
                                    std::deque<float> &rubyOrder, std::unordered_set<int> &ids);
            // Keeps the object as the click-wait glyph, right of the block or (below) at the
            // start of the next line's place; null detaches it.
            virtual void attachGlyph(std::shared_ptr<IDisplayObject> object, bool below);
            // index of the first base glyph, 0 without one.
            virtual int getFirstCharIndex() const;
            // index of the last ruby glyph, else of the last base glyph, 0 without one.
            virtual int getLastCharIndex() const;
            // index of the first glyph a reveal starting at some index looks at: the first
            // base glyph, else the first ruby glyph, 0 without either.
            int getRevealIndex() const;

            float getWidth() override { return width; }
            float getHeight() override { return height; }
            int getDirtyFlags() override;
            void clearDirtyFlags() override;
            void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) override;
            void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix,
                                    bool matrixIsFinal) override;
            void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
            void onRender(CMatrix2D &world, float alpha, int dirty) override;

            void addTween(int id) { tweenIds.push_back(id); }
            // Completes the text tweens of the block and of its glyphs.
            void completeTweens();
            // True for a block without glyphs and ruby glyphs (an indent block or a glyph
            // carrier).
            bool isEmpty() const { return chars.empty() && rubyChars.empty(); }

            float width = 0;  // base text or ruby, whichever is wider
            float height = 0; // a full line of the style at creation, ruby band included
            float blockX = 0; // position in the line, set by alignBlocks
            float blockY = 0;
            int flags = 0;
            std::vector<std::unique_ptr<COneChar>> chars;
            std::vector<std::unique_ptr<COneChar>> rubyChars;
            float entireAlpha = 1.0f;
            float entireScaleX = 1.0f;
            float entireScaleY = 1.0f;
            float entireRotation = 0;
            std::shared_ptr<IDisplayObject> glyph;

        private:
            std::vector<int> tweenIds;
        };

        // Pairs of a source glyph and its copy, filled while a layer is cloned.
        using CharMap = std::unordered_map<const COneBlock::COneChar *, COneBlock::COneChar *>;

        COneLine() = default;
        ~COneLine() override = default;
        COneLine(const COneLine &) = delete;
        COneLine &operator=(const COneLine &) = delete;

        // Sets the pivots of the line and its blocks and lays each block out.
        virtual void arrange(const CProperty &property);
        virtual void tweenCharsFrom(int start, const CTweenInfo &info, std::deque<int> &order,
                                    std::deque<float> &rubyOrder, std::unordered_set<int> &ids);
        virtual void addBlock(std::unique_ptr<COneBlock> block);
        // Called only on a line with blocks.
        virtual std::unique_ptr<COneBlock> removeLastBlock();
        // Horizontal alignment, bottom alignment and the vertical turn.
        virtual void alignBlocks(const CProperty &property);
        // A deep copy (blocks, glyphs, ruby glyphs and attached glyph); map, when given,
        // receives every glyph pair.
        std::unique_ptr<COneLine> copy(CharMap *map);

        int getDirtyFlags() override;
        void clearDirtyFlags() override;
        void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) override;
        void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) override;
        void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
        void onRender(CMatrix2D &world, float alpha, int dirty) override;

        float width = 0;        // sum of the widths of its blocks
        float height = 0;       // greatest height of its blocks; 0 while it has none (until aligned)
        int charCount = 0;      // base glyphs of its blocks
        bool continued = false; // opened by an automatic line break
        std::vector<std::unique_ptr<COneBlock>> blocks;
    };

    using COneBlock = COneLine::COneBlock;
    using COneChar = COneBlock::COneChar;
    using LineList = std::vector<std::unique_ptr<COneLine>>;

    CTextLayer(std::shared_ptr<CFontRenderer> fontRenderer, std::shared_ptr<IGraphicsRenderer> renderer);
    ~CTextLayer() override;
    CTextLayer(const CTextLayer &) = delete;
    CTextLayer &operator=(const CTextLayer &) = delete;

    // A new text layer; with copyState a deep copy of the text, style and rules, without
    // running tweens.
    std::shared_ptr<IDisplayObject> clone(bool copyState) override;
    int getDirtyFlags() override;
    void clearDirtyFlags() override;
    void addBoundingRect(TRect<float> &rect, const CMatrix2D &matrix, bool matrixIsFinal) override;
    void addBoundingPolygon(PolygonList &polygons, const CMatrix2D &matrix, bool matrixIsFinal) override;
    void onUpdate(CMatrix2D &world, float alpha, int dirty) override;
    void onRender(CMatrix2D &world, float alpha, int dirty) override;

    // Measures of the text (the variable tag reads them).
    virtual float getTextWidth();
    virtual float getTextHeight();
    virtual float getCurrentLineWidth();
    virtual int getIndentDepth();
    virtual int getEncoding();
    // Sets the encoding of the layer, its font renderer and every font, and installs the
    // default prohibit sets of the encoding.
    virtual void setEncoding(int code);

    // Line-breaking rules: characters that may not begin and may not end a line (an empty
    // set installs the default of the encoding), indent pairs, word parts.
    virtual void setProhibit(const std::unordered_set<std::string> &head,
                             const std::unordered_set<std::string> &foot);
    virtual void resetProhibit();
    virtual void setIndentRule(const std::unordered_map<std::string, std::string> &pairs, int range,
                               bool logicalRange, bool nest);
    virtual void setWordParts(const std::unordered_set<std::string> &parts);

    // Adding text. The int results are the glyph count, -1 for a word wider (or, on an empty
    // page, taller) than the text box, -2 when the layer is full.
    // Places a block; true when the layer is full (the block is then deleted).
    virtual bool addBlock(std::unique_ptr<COneBlock> block);
    // Adds the text word by word; on failure rest (when given) receives the failed word.
    virtual int addText(const char *text, const char **rest);
    virtual int addTextSimple(const char *text);
    // One unbreakable word with an optional ruby text ("" for none); a line feed breaks the
    // line.
    virtual int addWord(const char *text, const char *ruby);
    // Ends the current line; with omitBlankLine an empty line only loses its continued mark.
    virtual void newLine(bool omitBlankLine);
    // Closes count open indents (all of them for a negative count).
    virtual void popIndent(int count);
    // Places the click-wait glyph after the text; null removes it.
    virtual void attachGlyph(std::shared_ptr<IDisplayObject> object);

    // Clearing and the reveal.
    // Empties the layer; with tweens the old page fades out beneath the new one.
    virtual void clearWithTween(const std::vector<CTweenInfo> &infos);
    virtual void clear();
    // Starts a reveal; continued reveals only the glyphs made since the last one.
    virtual void startTextTween(const std::vector<CTweenInfo> &infos, bool continued);
    // Completes every reveal tween: the rest of the text shows at once.
    virtual void stopTextTweens();
    virtual void resetTextTweens();
    virtual bool isTextTweenDone();
    virtual bool isClearTweenDone();

    virtual std::unique_ptr<COneLine> createLine();
    // The block of a word in the current style, its glyphs rendered and counted.
    virtual std::unique_ptr<COneBlock> createBlock(const char *text, const char *ruby);
    virtual std::unique_ptr<COneChar> createChar(int32_t code, bool ruby);
    virtual void arrangeLines();
    // The reveal order of the glyphs from the start index on (see TextTweens.cpp).
    virtual void collectCharsFrom(int start, std::deque<int> &charOrder, std::deque<float> &rubyOrder,
                                  std::deque<int> &blockOrder);
    // A float tween of one display property of target from or to its value plus diff; the
    // id, or 0 when param names no property.
    static int makeTextTween(IDisplayObject *target, int param, float diff, int ease, int time,
                             uint32_t delay, int yoyo, bool out);

    CProperty &getProperty() { return property; }
    void setProperty(const CProperty &value) { property = value; }
    const std::shared_ptr<CFontRenderer> &getFontRenderer() const { return fontRenderer; }
    const LineList &getLines() const { return lines; }
    const LineList &getClearingLines() const { return clearingLines; }
    int getCharCount() const { return charCount; }
    int getCurrentLine() const { return currentLine; }
    float getCurrentLineTop() const { return currentLineTop; }
    const std::unordered_set<std::string> &getHeadProhibit() const { return headProhibit; }
    const std::unordered_set<std::string> &getFootProhibit() const { return footProhibit; }
    bool isLayoutValid() const { return layoutValid; }

protected:
    // Copies the whole state of other (deep copies of the lines); map, when given, receives
    // every glyph pair.
    void copyTextFrom(CTextLayer &other, COneLine::CharMap *map);
    // Places a block: 0, or -1 / -2 after deleting it. Carried and pulled-down blocks are
    // placed again through here.
    int placeBlock(std::unique_ptr<COneBlock> block, int depth);
    // Deletes a block the layer has no room for, after completing its tweens.
    virtual void discardBlock(std::unique_ptr<COneBlock> block);
    // Bytes of the character that starts at text, never past the terminating zero.
    size_t characterBytes(const char *text) const;
    // Bytes of the word that starts at text.
    size_t wordBytes(const char *text) const;
    // Nothing but indent blocks and glyph carriers on the page.
    bool isPageEmpty() const;
    void makeTweens(const std::vector<CTweenInfo> &infos, int start, std::unordered_set<int> &ids);
    std::unique_ptr<COneBlock> makeIndentBlock(float width);
    // Numbers a new glyph, gives it the style's look and renders its glyph layer.
    void initChar(COneChar &glyph, int32_t code, bool ruby);
    // Renders the glyphs of a base or ruby text in the current style; their summed advances.
    float makeGlyphs(const char *text, bool ruby, std::vector<std::unique_ptr<COneChar>> &glyphs);

    std::shared_ptr<CFontRenderer> fontRenderer;
    CProperty property;
    int encoding = 0;
    std::unordered_set<std::string> headProhibit;
    std::unordered_set<std::string> footProhibit;
    std::unordered_map<std::string, std::string> indentPairs;
    int indentRange = 0;
    bool indentLogicalRange = false;
    bool indentNest = false;
    std::unordered_set<std::string> wordParts;
    bool layoutValid = false;
    bool lineStart = false;
    bool pullingBack = false;
    std::deque<std::string> indentClosers;
    std::deque<float> indentPositions;
    int currentLine = 0;
    float currentLineTop = 0;
    int charCount = 0;
    int tweenStart = 0;
    LineList lines;
    LineList clearingLines;
    std::unordered_set<int> showTweenIds;
    std::unordered_set<int> clearTweenIds;
    // What the last placement gave (0, -1 or -2).
    int lastPlacement = 0;
};

} // namespace veltane
