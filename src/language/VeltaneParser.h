// The scenario parser: turns the scanner's events into script blocks and labels, names the
// arguments of line tags from tag.ini, compiles if/elseif/else and loop into hidden jumps,
// cuts out Lua sections, runs the preprocessor tags and inserts configured text.
#pragma once
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "language/ScriptParser.h"
#include "resource/Ini.h"

namespace veltane {

class CVeltaneParser : public CScriptParser {
public:
    // Reads tag.ini of the game (through the archive) for naming line-tag arguments.
    CVeltaneParser();
    // With the given tag.ini contents; nullptr means the game has none, so line tags with
    // arguments are dropped.
    explicit CVeltaneParser(std::shared_ptr<const CIni> tagIni);

    // tag.ini of the game parsed, or nullptr when it cannot be opened.
    static std::shared_ptr<const CIni> loadTagIni();
    ~CVeltaneParser() override;

    // Scans the text, then closes what was left open (with a warning each).
    void parse() override;

    const std::vector<std::unique_ptr<CScriptBlock>> &getBlocks() const { return blocks_; }
    // Gives up the blocks (the script cache owns them from then on).
    std::vector<std::unique_ptr<CScriptBlock>> takeBlocks() { return std::move(blocks_); }
    // Appends a block made elsewhere (the compiled-script reader).
    void addBlock(std::unique_ptr<CScriptBlock> block) { blocks_.push_back(std::move(block)); }
    std::unordered_map<std::string, int32_t> &getLabels() { return labels_; }
    const std::unordered_map<std::string, int32_t> &getLabels() const { return labels_; }
    // "(line): message", in Shift_JIS under code 0, else in UTF-8.
    const std::vector<std::string> &getWarnings() const { return warnings_; }

protected:
    void onWaitChar(char c) override;
    void onLineTag(char head, const std::string &name, const std::vector<std::string> &arguments) override;
    void onTag(char open, char close, const std::string &name, AttributeMap &attributes) override;
    void onLineHead() override;
    void onText(std::string &text) override;
    void onAutoInsert(const std::string &lastChar) override;
    void onBlankLine() override;
    void parseText() override;

    // message is UTF-8 text; line < 0 means the current line.
    void warn(const std::string &message, int32_t line = -1);

private:
    int32_t blockCount() const { return static_cast<int32_t>(blocks_.size()); }
    CScriptBlock &makeBlock(const std::string &name, AttributeMap &&attributes, int32_t line);
    void addHiddenGoto(int32_t target);
    void setTarget(int32_t blockIndex, int32_t target);
    void runPreprocessor(const std::string &name, const AttributeMap &attributes);
    void readLuaSection(AttributeMap &attributes);
    // Parses text in place at the current position, as if it stood in the file.
    void insertText(const std::string &text);

    std::vector<std::unique_ptr<CScriptBlock>> blocks_;
    std::unordered_map<std::string, int32_t> labels_;
    std::vector<std::string> warnings_;
    std::string blankLineText_;
    std::string lineHeadText_;
    std::string lineEndText_;
    std::map<std::string, std::string> autoInsertions_;
    std::shared_ptr<const CIni> tagIni_;
    const char *textSegmentStart_ = nullptr;
    // Open ifs: the block whose false target is still open (-1 after else), the jumps past
    // the matching /if, and where the if began (for the warning at the end of the file).
    std::vector<int32_t> ifStack_;
    std::vector<std::vector<int32_t>> ifJumpLists_;
    std::vector<int32_t> ifOpenBlocks_;
    std::vector<int32_t> loopStack_;
    bool inserting_ = false;
};

} // namespace veltane
