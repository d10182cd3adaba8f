// The scenario parser's events: blocks, labels, compiled conditions and loops, Lua sections,
// preprocessor tags, inserted text and warnings.
#include "language/VeltaneParser.h"

#include <climits>
#include <cstring>

#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/VeltanePackFile.h"

namespace veltane {

namespace {
// Warning used by onLineTag when a line tag carries arguments but the parser has no tag.ini.
const char *const kLineTagWithoutIni =
    "スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。";
// Warning used by onLineTag when tag.ini has no key for one of the argument positions.
const char *const kLineTagNotConfigured = "スクリプト内にラインタグを見つけましたが、"
                                          "タグ設定ファイルに該当のタグの設定が見つからないか、"
                                          "不足しているため、無視されます。";
} // namespace

// Each default-built parser reads and parses tag.ini again; the second constructor lets callers
// share one parsed copy.
CVeltaneParser::CVeltaneParser() : tagIni_(loadTagIni()) {}

CVeltaneParser::CVeltaneParser(std::shared_ptr<const CIni> tagIni) : tagIni_(std::move(tagIni)) {}

std::shared_ptr<const CIni> CVeltaneParser::loadTagIni() {
    CVeltanePackFile file;
    if (file.open("tag.ini"))
        return nullptr;
    const int64_t size = file.getSize();
    // The size must fit the 32-bit read below; a negative size is also rejected.
    if (size < 0 || size > INT32_MAX)
        return nullptr;
    std::string text(static_cast<size_t>(size), '\0');
    // The buffer is shrunk to what read returned, so a short read leaves no trailing NUL bytes in
    // the text handed to the ini parser.
    text.resize(file.read(text.data(), static_cast<uint32_t>(size)));
    std::shared_ptr<CIni> ini = makeIni();
    ini->parse(text.c_str());
    return ini;
}

CVeltaneParser::~CVeltaneParser() = default;

void CVeltaneParser::warn(const std::string &message, int32_t line) {
    // Messages are kept in UTF-8 here; a Shift_JIS game gets them in its own encoding.
    std::string text =
        code_ == CHARSET_SHIFT_JIS ? platform::utf8ToEngine(message, CHARSET_SHIFT_JIS) : message;
    // With the default line of -1 the current scanner line is used.
    warnings_.push_back("(" + std::to_string(line < 0 ? line_ : line) + "): " + text);
}

// The returned reference stays valid only until the next block is added, since blocks_ holds
// unique_ptrs and the block itself does not move; callers use it right away.
CScriptBlock &CVeltaneParser::makeBlock(const std::string &name, AttributeMap &&attributes, int32_t line) {
    auto block = std::make_unique<CScriptBlock>(name, line);
    block->attributes = std::move(attributes);
    blocks_.push_back(std::move(block));
    return *blocks_.back();
}

void CVeltaneParser::addHiddenGoto(int32_t target) {
    AttributeMap attributes;
    // A negative target leaves the jump without an index until setTarget fills it in at the
    // matching /if.
    if (target >= 0)
        attributes[HIDDEN_INDEX] = std::to_string(target);
    makeBlock(HIDDEN_GOTO, std::move(attributes), 0);
}

// Out-of-range indices are ignored, so a target for a block that was never made changes nothing.
void CVeltaneParser::setTarget(int32_t blockIndex, int32_t target) {
    if (blockIndex >= 0 && blockIndex < blockCount())
        blocks_[static_cast<size_t>(blockIndex)]->attributes[HIDDEN_INDEX] = std::to_string(target);
}

void CVeltaneParser::parse() {
    // Room for what a scenario of this size usually holds, so the lists are not copied
    // over and over while they grow.
    const size_t bytes = static_cast<size_t>(end_ - pos_);
    // The reserve sizes are estimates only: one block per 32 bytes and one label per 512 bytes of
    // text left to scan.
    blocks_.reserve(blocks_.size() + bytes / 32);
    labels_.reserve(labels_.size() + bytes / 512);
    CScriptParser::parse();
    // Whatever is still open jumps to the end of the file: a pending target left unset would
    // send the interpreter back to block 0.
    const int32_t end = blockCount();
    size_t ifIndex = 0, loopIndex = 0;
    while (ifIndex < ifStack_.size() || loopIndex < loopStack_.size()) {
        // The two stacks are merged by the block where each construct opened, so warnings come out
        // in file order: an if opened at block 2, a loop at 5 and an if at 7 are reported as 2, 5,
        // 7.
        bool takeIf = loopIndex >= loopStack_.size() ||
                      (ifIndex < ifStack_.size() && ifOpenBlocks_[ifIndex] < loopStack_[loopIndex]);
        if (takeIf) {
            warn("ifブロックが閉じられていません。",
                 blocks_[static_cast<size_t>(ifOpenBlocks_[ifIndex])]->line);
            // -1 means an else was already seen and its false target is already set; only the
            // pending jumps remain.
            if (ifStack_[ifIndex] >= 0)
                setTarget(ifStack_[ifIndex], end);
            for (int32_t jump : ifJumpLists_[ifIndex])
                setTarget(jump, end);
            ++ifIndex;
        } else {
            warn("loopブロックが閉じられていません。",
                 blocks_[static_cast<size_t>(loopStack_[loopIndex])]->line);
            setTarget(loopStack_[loopIndex], end);
            ++loopIndex;
        }
    }
    ifStack_.clear();
    ifJumpLists_.clear();
    ifOpenBlocks_.clear();
    loopStack_.clear();
}

void CVeltaneParser::onWaitChar(char c) {
    makeBlock(std::string(1, c), AttributeMap(), line_);
}

// A label records the index the next block will get, so a jump to it lands on the first block
// after the label.
void CVeltaneParser::onLineTag(char head, const std::string &name,
                               const std::vector<std::string> &arguments) {
    if (head == '*') {
        labels_[name] = blockCount();
        return;
    }
    AttributeMap attributes;
    if (!arguments.empty()) {
        if (!tagIni_) {
            warn(kLineTagWithoutIni);
            return;
        }
        // Argument i is named by the tag.ini key "i" in the section named after the tag; one
        // missing name drops the whole tag with a warning.
        for (size_t i = 0; i < arguments.size(); ++i) {
            std::string key = tagIni_->getString(name, std::to_string(i));
            if (key.empty()) {
                warn(kLineTagNotConfigured);
                return;
            }
            attributes[key] = arguments[i];
        }
    }
    // A line tag then takes the same path as a bracketed tag, including if/loop handling and
    // preprocessor names.
    onTag('[', ']', name, attributes);
}

void CVeltaneParser::onTag(char, char, const std::string &name, AttributeMap &attributes) {
    // n is the index the next block will get; the branches below use it to point jumps before the
    // blocks exist.
    const int32_t n = blockCount();
    const int32_t line = line_;
    if (!name.empty() && name[0] == '&') {
        runPreprocessor(name, attributes);
    } else if (name == "if") {
        ifStack_.push_back(n);
        ifJumpLists_.emplace_back();
        ifOpenBlocks_.push_back(n);
        makeBlock(name, std::move(attributes), line);
    } else if (name == "elseif") {
        if (ifStack_.empty()) {
            warn("elseif に対応する if が見つかりません。");
        } else if (ifStack_.back() == -1) {
            warn("else の次に elseif がきています。");
        } else {
            ifJumpLists_.back().push_back(n);
            addHiddenGoto(-1);
            setTarget(ifStack_.back(), n + 1);
            ifStack_.back() = n + 1;
            makeBlock(name, std::move(attributes), line);
        }
    } else if (name == "else") {
        if (ifStack_.empty()) {
            warn("else に対応する if が見つかりません。");
        } else if (ifStack_.back() == -1) {
            warn("else の次に else がきています。");
        } else {
            // else adds no block of its own: its jump sits at n and the previous condition falls
            // through to n + 1, the first block of the else body.
            ifJumpLists_.back().push_back(n);
            addHiddenGoto(-1);
            setTarget(ifStack_.back(), n + 1);
            ifStack_.back() = -1;
        }
    } else if (name == "/if") {
        if (ifStack_.empty()) {
            warn("/if に対応する if が見つかりません。");
        } else {
            // /if points every pending jump, and a still-open false target, at n, the block that
            // will follow the /if.
            if (ifStack_.back() != -1)
                setTarget(ifStack_.back(), n);
            for (int32_t jump : ifJumpLists_.back())
                setTarget(jump, n);
            ifStack_.pop_back();
            ifJumpLists_.pop_back();
            ifOpenBlocks_.pop_back();
        }
    } else if (name == "loop") {
        loopStack_.push_back(n);
        makeBlock(name, std::move(attributes), line);
    } else if (name == "/loop") {
        if (loopStack_.empty()) {
            warn("/loop に対応する loop が見つかりません。");
        } else {
            // With loop at 4 and a body at 5 and 6, /loop puts a jump back to 4 at block 7 and
            // sets the loop's exit to 8, just past that jump.
            addHiddenGoto(loopStack_.back());
            setTarget(loopStack_.back(), n + 1);
            loopStack_.pop_back();
        }
    } else if (name == "lua") {
        // The body is cut out before the lua block is made, so the block carries it as its
        // "script" attribute.
        readLuaSection(attributes);
        makeBlock(name, std::move(attributes), line);
    } else {
        makeBlock(name, std::move(attributes), line);
    }
}

void CVeltaneParser::readLuaSection(AttributeMap &attributes) {
    static const char kEnd[] = "[/lua]";
    const char *begin = pos_;
    // The body is stepped a whole character at a time through consume so line counting stays
    // right; tags and comments inside it are not scanned.
    while (*pos_) {
        if (*pos_ == '[' && std::strncmp(pos_, kEnd, sizeof kEnd - 1) == 0) {
            attributes["script"] = std::string(begin, pos_);
            consume(sizeof kEnd - 1);
            return;
        }
        consume(charLength());
    }
}

void CVeltaneParser::runPreprocessor(const std::string &name, const AttributeMap &attributes) {
    auto get = [&](const char *key) -> const std::string * {
        auto it = attributes.find(key);
        return it == attributes.end() ? nullptr : &it->second;
    };
    if (name == "&linetag") {
        const std::string *allow = get("allow");
        const std::string *prefix = get("prefix");
        // A missing or zero allow turns line tags off and resets the line-command heads to '*'
        // alone.
        if (!allow || atoi32(*allow) == 0) {
            lineCommandHeads_ = ByteSet{'*'};
            lineTagsOn_ = false;
        } else if (prefix && !prefix->empty()) {
            lineCommandHeads_.add((*prefix)[0]);
            lineTagsOn_ = false;
        } else {
            lineCommandHeads_ = ByteSet{'*'};
            lineTagsOn_ = true;
        }
    } else if (name == "&scpsupport") {
        const std::string *mode = get("mode");
        // A tag with no attributes at all clears the table like mode "init".
        if (attributes.empty()) {
            autoInsertions_.clear();
        } else if (!mode) {
            warn("&scpsupport modeパラメータが不正です。");
        } else if (*mode == "init") {
            autoInsertions_.clear();
        } else if (*mode == "add" || *mode == "addsp") {
            const std::string *command = get("command");
            std::string text;
            // Repeated adds for the same char concatenate: command "l" then "p" for char "x" gives
            // "[l][p]"; a command starting with '@' contributes only "@".
            if (command && !command->empty() && (*command)[0] == '@')
                text = "@";
            else
                text = "[" + (command ? *command : std::string()) + "]";
            const std::string *key = get("char");
            // An absent char stores under the empty key, the fallback onAutoInsert uses.
            autoInsertions_[key ? *key : std::string()] += text;
        } else {
            warn("&scpsupport modeパラメータが不正です。");
        }
    } else if (name == "&autoinsert") {
        const std::string *target = get("target");
        const std::string *command = get("command");
        std::string text = command ? *command : std::string();
        // Without a target nothing is stored, and an unknown target is ignored as well.
        if (!target)
            return;
        if (*target == "blankline")
            blankLineText_ = text;
        else if (*target == "linehead")
            lineHeadText_ = text;
        else if (*target == "lineend")
            lineEndText_ = text;
    } else {
        // The tag name is in the script's encoding: keep it readable in the warning.
        std::string shown = code_ == CHARSET_EUC_JP ? platform::engineToUtf8(name, code_) : name;
        std::string prefix = "未知のプリプロセッサ ", suffix = " が見つかりました。無視されます。";
        // The name is already in Shift_JIS here, so only the fixed text is converted; going
        // through warn would convert the name a second time.
        if (code_ == CHARSET_SHIFT_JIS) {
            warnings_.push_back("(" + std::to_string(line_) +
                                "): " + platform::utf8ToEngine(prefix, CHARSET_SHIFT_JIS) + shown +
                                platform::utf8ToEngine(suffix, CHARSET_SHIFT_JIS));
        } else {
            warn(prefix + shown + suffix);
        }
    }
}

void CVeltaneParser::parseText() {
    // onText reads the raw source from here to tell an escaped blank from a plain one.
    textSegmentStart_ = pos_;
    CScriptParser::parseText();
}

void CVeltaneParser::onText(std::string &text) {
    size_t blanks = 0;
    while (blanks < text.size() && text[blanks] == ' ')
        ++blanks;
    // A text of blanks only makes no print block.
    if (blanks == text.size())
        return; // blanks only
    // An escaped blank after the leading blanks of the source survives.
    if (const char *raw = textSegmentStart_) {
        size_t rawBlanks = 0;
        while (raw[rawBlanks] == ' ')
            ++rawBlanks;
        if (raw[rawBlanks] == escape_ && raw[rawBlanks + 1] == ' ' && rawBlanks < blanks)
            blanks = rawBlanks;
    }
    text.erase(0, blanks);
    AttributeMap attributes;
    attributes.emplace("data", std::move(text));
    makeBlock("print", std::move(attributes), line_);
}

void CVeltaneParser::insertText(const std::string &text) {
    // inserting_ blocks nesting: text inserted while inserted text is being scanned is dropped, so
    // an insertion cannot recurse.
    if (inserting_ || text.empty())
        return;
    // A copy: the text may be replaced by a preprocessor tag inside it while it is parsed.
    const std::string copy = text;
    const char *savedStart = start_, *savedPos = pos_, *savedEnd = end_, *savedSegment = textSegmentStart_;
    const int32_t savedLineHead = lineHeadCount_;
    // New lines inside the inserted text must not shift the lines of the rest of the file.
    const int32_t savedLine = line_;
    start_ = pos_ = copy.c_str();
    end_ = copy.c_str() + copy.size();
    // The inserted text starts at its own line head.
    lineHeadCount_ = 1;
    inserting_ = true;
    scan();
    inserting_ = false;
    start_ = savedStart;
    pos_ = savedPos;
    end_ = savedEnd;
    // The scanner position and segment start go back to the file, so scanning resumes right after
    // the point of insertion.
    textSegmentStart_ = savedSegment;
    lineHeadCount_ = savedLineHead;
    line_ = savedLine;
}

void CVeltaneParser::onLineHead() {
    insertText(lineHeadText_);
}

void CVeltaneParser::onBlankLine() {
    insertText(blankLineText_);
}

void CVeltaneParser::onAutoInsert(const std::string &lastChar) {
    // No line-end insertion happens for lines of inserted text.
    if (inserting_)
        return;
    // A key for the last character wins; otherwise the empty-key entry is used when present.
    auto it = autoInsertions_.find(lastChar);
    if (it == autoInsertions_.end())
        it = autoInsertions_.find(std::string());
    if (it != autoInsertions_.end())
        insertText(it->second);
    // The lineend text follows any per-character insertion on every line end.
    insertText(lineEndText_);
}

} // namespace veltane
