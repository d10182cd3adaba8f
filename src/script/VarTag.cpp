// The var tag: plain assignment, the dispatch of its system operations and the operations on
// variables and text.
#include "script/VarTag.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "language/TextEncoding.h"
#include "language/VeltaneVariables.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"
#include "resource/TextSearch.h"
#include "script/Veltane.h"
#include "trust/MarkedCost.h"

namespace veltane {

bool VarTagCall::has(const char *attribute) const {
    return CVeltane::findAttribute(block, attribute) != nullptr;
}

std::string VarTagCall::text(const char *attribute) const {
    return CVeltane::getAttribute(block, attribute);
}

const std::string &VarTagCall::textRef(const char *attribute) const {
    static const std::string empty;
    const std::string *value = CVeltane::findAttribute(block, attribute);
    return value ? *value : empty;
}

int32_t VarTagCall::number(const char *attribute) const {
    return atoi32(text(attribute));
}

bool VarTagCall::flag(const char *attribute) const {
    const std::string *value = CVeltane::findAttribute(block, attribute);
    return value && *value != "0";
}

namespace {

void reportTooCostly(const VarTagCall &call) {
    call.veltane.reportTooCostlyFromElsewhere(
        *call.operation ? std::string("[var system=") + call.operation + "]" : std::string("[var data]"));
}

} // namespace

bool VarTagCall::spend(uint64_t bytes) const {
    if (cost.spendText(bytes))
        return true;
    reportTooCostly(*this);
    return false;
}

bool VarTagCall::mayMake(uint64_t elements) const {
    if (cost.mayMakeElements(elements))
        return true;
    reportTooCostly(*this);
    return false;
}

namespace {

void varExist(VarTagCall &call) {
    const std::string target = call.text("target");
    bool found;
    if (call.flag("local")) {
        // Only the scope's own table counts; the globals behind it do not.
        CVeltaneVariables *scope = call.veltane.variables->topLocalScope();
        found = scope && scope->CVariables::find(target) != nullptr;
    } else {
        found = call.veltane.variables->find(target) != nullptr;
    }
    call.dest.setInt(call.name, found ? 1 : 0);
}

void varDelete(VarTagCall &call) {
    call.dest.erase(call.name);
}

void varArray(VarTagCall &call) {
    call.dest.setInt(call.name + ".size", 0);
}

void varRandom(VarTagCall &call) {
    const bool hasMin = call.has("min");
    const bool hasMax = call.has("max");
    const int32_t draw = static_cast<int32_t>(call.veltane.nextRandom());
    if (!hasMin && !hasMax) {
        call.dest.setInt(call.name, draw);
        return;
    }
    // A missing bound takes the default of the unbounded draw.
    const int32_t lo = hasMin ? call.number("min") : 0;
    const int32_t hi = hasMax ? call.number("max") : 65535;
    const int32_t range = wrapAdd(wrapSub(hi, lo), 1);
    // max = min - 1 leaves no range at all (and no divisor): the value is min.
    const int32_t value = range == 0 ? lo : wrapAdd(lo, wrapMod(draw, range));
    call.dest.setInt(call.name, value);
}

// The most bytes a conversion between the script encodings makes of bytes: one byte may become
// three (a half-width katakana in UTF-8, an ASCII byte between two kanji in ISO-2022-JP, which
// shifts out and back), and the last shift back.
uint64_t convertedAtMost(uint64_t bytes) {
    return 3 * bytes + 8;
}

void varLength(VarTagCall &call) {
    const std::string &source = call.textRef("source");
    if (!call.spend(source.size()))
        return;
    const std::string *mode = CVeltane::findAttribute(call.block, "mode");
    if (!mode || *mode == "0")
        call.dest.setInt(call.name, static_cast<int32_t>(source.size()));
    else if (*mode == "1")
        call.dest.setInt(call.name,
                         static_cast<int32_t>(countCharacters(source, call.veltane.scriptEncoding)));
}

void varFind(VarTagCall &call) {
    const std::string &source = call.textRef("source");
    // In time linear in both texts: a long pattern in a long text must not cost their product.
    const CTextSearch search(call.textRef("string"));
    // The text is gone through, and the search holds a number for each byte of a pattern that
    // fits it; a longer pattern is compared with nothing.
    const size_t prepared = search.pattern().size() <= source.size() ? search.pattern().size() : 0;
    if (!call.spend(source.size() + prepared))
        return;
    const size_t at = search.find(source);
    call.dest.setInt(call.name, at == std::string::npos ? -1 : static_cast<int32_t>(at));
}

void varSubstr(VarTagCall &call) {
    const std::string &source = call.textRef("source");
    const int32_t position = call.number("position");
    const int32_t length = call.number("length");
    if (position < 0 || length < 0) {
        call.veltane.reportError(1, call.block,
                                 "positionパラメータまたはlengthパラメータに負の値が設定されています。");
        return;
    }
    // In both modes the bound is the byte length; the sum can pass 2^31.
    if (static_cast<int64_t>(position) + length > static_cast<int64_t>(source.size())) {
        call.veltane.reportError(
            1, call.block,
            "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。");
        return;
    }
    const std::string *mode = CVeltane::findAttribute(call.block, "mode");
    if (mode && *mode != "0" && *mode != "1")
        return;
    // The text is read, and what is cut out is at most length bytes, or the rest of the text
    // when length counts characters.
    const bool bytes = !mode || *mode == "0";
    if (!call.spend(source.size() + (bytes ? static_cast<uint64_t>(length) : source.size() - position)))
        return;
    if (bytes)
        call.dest.setString(call.name,
                            source.substr(static_cast<size_t>(position), static_cast<size_t>(length)));
    else
        call.dest.setString(call.name,
                            extractSubstring(source, position, length, call.veltane.scriptEncoding));
}

// The indexes below count of the elements prefix + "0" ... that the destination holds, in
// order. An array may claim far more elements than exist (its size is just a number): then the
// variables are looked through once instead of each index looked up.
std::vector<int32_t> existingElements(CVeltaneVariables &dest, const std::string &prefix, int32_t count) {
    std::vector<int32_t> found;
    if (count <= 0)
        return found;
    CVeltaneVariables *scope = dest.topLocalScope();
    const size_t held = dest.getMap().size() + (scope ? scope->getMap().size() : 0);
    if (static_cast<size_t>(count) <= held) {
        for (int32_t i = 0; i < count; ++i)
            if (dest.find(prefix + std::to_string(i)))
                found.push_back(i);
        return found;
    }
    // An index is written as std::to_string writes it: decimal digits, no leading zero.
    const auto indexOf = [&](const std::string &name) -> int64_t {
        if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 ||
            name.compare(0, prefix.size(), prefix) != 0)
            return -1;
        const size_t first = prefix.size();
        if (name[first] == '0' && name.size() > first + 1)
            return -1;
        int64_t index = 0;
        for (size_t i = first; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9')
                return -1;
            index = index * 10 + (name[i] - '0');
        }
        return index < count ? index : -1;
    };
    for (const CVariables *table : {static_cast<CVariables *>(&dest), static_cast<CVariables *>(scope)}) {
        if (!table)
            continue;
        for (const auto &entry : table->getMap()) {
            const int64_t index = indexOf(entry.first);
            if (index >= 0)
                found.push_back(static_cast<int32_t>(index));
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

void appendRepeated(std::string &out, const std::string &text, uint64_t times) {
    if (text.empty())
        return;
    if (text.size() == 1) {
        out.append(static_cast<size_t>(times), text[0]);
        return;
    }
    for (uint64_t i = 0; i < times; ++i)
        out += text;
}

// Joins source.0 ... source.(size - 1) with the delimiter, an element that does not exist
// as the empty text; in time linear in the elements that exist and the text made.
void varImplode(VarTagCall &call) {
    if (!call.has("source"))
        return;
    const std::string source = call.text("source");
    const std::string delimiter = call.has("delimiter") ? call.text("delimiter") : std::string(",");
    const int32_t count = call.dest.getInt(source + ".size");
    const std::string prefix = source + ".";
    std::vector<const std::string *> values;
    const std::vector<int32_t> indexes = existingElements(call.dest, prefix, count);
    uint64_t read = 0;
    for (int32_t index : indexes) {
        values.push_back(&call.dest.find(prefix + std::to_string(index))->getString());
        read += values.back()->size();
    }
    // The elements are read, and joined with the delimiters into the text made.
    const uint64_t bytes = read + (count > 0 ? static_cast<uint64_t>(count - 1) * delimiter.size() : 0);
    if (!call.spend(read + bytes))
        return;
    std::string joined;
    joined.reserve(static_cast<size_t>(bytes));
    uint64_t delimiters = 0; // written so far; element i follows the i-th
    for (size_t i = 0; i < indexes.size(); ++i) {
        appendRepeated(joined, delimiter, static_cast<uint64_t>(indexes[i]) - delimiters);
        delimiters = static_cast<uint64_t>(indexes[i]);
        joined += *values[i];
    }
    if (count > 0)
        appendRepeated(joined, delimiter, static_cast<uint64_t>(count - 1) - delimiters);
    call.dest.setString(call.name, std::move(joined));
}

void varExplode(VarTagCall &call) {
    if (!call.has("source"))
        return;
    const std::string delimiter = call.has("delimiter") ? call.text("delimiter") : std::string(",");
    const std::string escapes = call.has("escape") ? call.text("escape") : std::string("\\");
    const std::string &source = call.textRef("source");
    // A marked block splits only so much text into so many elements; the split stops as soon
    // as it has more pieces than that. The text is read, the split's search holds a number for
    // each byte of the delimiter that fits the text, and the pieces hold at most the text.
    if (!call.spend(2 * static_cast<uint64_t>(source.size()) + std::min(delimiter.size(), source.size())))
        return;
    std::vector<std::string> pieces;
    splitStringEx(source, pieces, delimiter, escapes, call.veltane.scriptEncoding,
                  call.cost.isMarked() ? trust::CMarkedCost::kMarkedArrayElements : SIZE_MAX);
    if (!call.mayMake(pieces.size()))
        return;
    call.dest.setInt(call.name + ".size", static_cast<int32_t>(pieces.size()));
    for (size_t i = 0; i < pieces.size(); ++i)
        call.dest.setString(call.name + "." + std::to_string(i), pieces[i]);
}

// The encodings scripts name; false for any other text.
bool encodingByName(const std::string &name, platform::Encoding &encoding) {
    if (name == "sjis")
        encoding = platform::Encoding::ShiftJIS;
    else if (name == "euc")
        encoding = platform::Encoding::EucJP;
    else if (name == "jis")
        encoding = platform::Encoding::Iso2022JP;
    else if (name == "utf8")
        encoding = platform::Encoding::Utf8;
    else
        return false;
    return true;
}

void varConvertEncoding(VarTagCall &call) {
    if (!call.has("to")) {
        call.veltane.reportError(1, call.block, "変換先文字コード(to)の指定がありません。");
        return;
    }
    if (!call.has("source")) {
        call.veltane.reportError(1, call.block, "変換元(source)の指定がありません。");
        return;
    }
    const std::string &source = call.textRef("source");
    platform::Encoding from;
    if (!encodingByName(call.text("from"), from)) {
        // Guessing the encoding goes through the text as well.
        if (!call.spend(source.size()))
            return;
        from = platform::detectEncoding(source.data(), source.size());
        // Only the four script encodings are candidates.
        if (from == platform::Encoding::Utf16LE)
            from = platform::Encoding::ShiftJIS;
    }
    platform::Encoding to;
    if (!encodingByName(call.text("to"), to)) {
        call.veltane.reportError(1, call.block, "変換先文字コード(to)の指定が不正です。");
        return;
    }
    if (call.spend(source.size() + convertedAtMost(source.size())))
        call.dest.setString(call.name, convertTextEncoding(source, from, to));
}

// The operations that turn the text of source into another text: before any work, the text is
// counted as it is read, with the most the operation may make of it (atMost of its length).
template <typename AtMost, typename Convert>
void convertSource(VarTagCall &call, AtMost atMost, Convert convert) {
    const std::string &source = call.textRef("source");
    if (call.spend(source.size() + atMost(static_cast<uint64_t>(source.size()))))
        call.dest.setString(call.name, convert(source));
}

// What an operation makes of a text no longer than the text itself.
uint64_t noLonger(uint64_t bytes) {
    return bytes;
}

void varToUtf8(VarTagCall &call) {
    convertSource(call, convertedAtMost, [](const std::string &source) {
        return platform::convertText(source, platform::Encoding::ShiftJIS, platform::Encoding::Utf8);
    });
}

// Shift_JIS takes no more bytes for a character than UTF-8 does (one for ASCII, two at most for
// the others), and one for a byte it cannot read.
void varToSjis(VarTagCall &call) {
    convertSource(call, noLonger, [](const std::string &source) { return utf8ToShiftJis(source); });
}

void appendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

// "&#NNN;" and "&#xHHHH;" become the UTF-8 bytes of the code point; the rest of the text is
// copied as it is. A reference to a surrogate or past U+10FFFF names no character and is
// kept as written.
std::string decodeCharacterReferences(const std::string &source) {
    std::string out;
    const size_t size = source.size();
    size_t i = 0;
    while (i < size) {
        if (source[i] != '&' || i + 1 >= size || source[i + 1] != '#') {
            out += source[i++];
            continue;
        }
        size_t digits = i + 2;
        int base = 10;
        if (digits < size && (source[digits] == 'x' || source[digits] == 'X')) {
            base = 16;
            ++digits;
        }
        size_t used = 0;
        const uint32_t code = strtoul32(source.c_str() + digits, &used, base);
        const size_t end = digits + used; // the character after the digits, passed over
        if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            out.append(source, i, (end < size ? end + 1 : size) - i);
        else
            appendUtf8(out, code);
        if (end >= size)
            break;
        i = end + 1;
    }
    return out;
}

namespace {

// A reference is never shorter than the character it stands for.
void varCharacterReference(VarTagCall &call) {
    convertSource(call, noLonger,
                  [](const std::string &source) { return decodeCharacterReferences(source); });
}

void varUrlEncode(VarTagCall &call) {
    convertSource(
        call, [](uint64_t bytes) { return 3 * bytes; },
        [](const std::string &source) { return urlEncode(source); });
}

void varUrlDecode(VarTagCall &call) {
    convertSource(call, noLonger, [](const std::string &source) { return urlDecode(source); });
}

void varBase64Encode(VarTagCall &call) {
    convertSource(
        call, [](uint64_t bytes) { return (bytes + 2) / 3 * 4; },
        [](const std::string &source) { return base64_encode(source.data(), source.size()); });
}

void varHmacSha1(VarTagCall &call) {
    // The digest in Base64.
    constexpr uint64_t kMade = 28;
    const std::string &key = call.textRef("key");
    const std::string &message = call.textRef("message");
    if (call.spend(key.size() + message.size() + kMade))
        call.dest.setString(call.name, hmac_sha1_base64(key, message));
}

struct VarOperation {
    const char *name;
    void (*run)(VarTagCall &call);
};

// Tested in this order; the first equal name runs.
const VarOperation operations[] = {
    {"var_exist", varExist},
    {"delete", varDelete},
    {"array", varArray},
    {"random", varRandom},
    {"length", varLength},
    {"find", varFind},
    {"substr", varSubstr},
    {"implode", varImplode},
    {"explode", varExplode},
    {"convert_encoding", varConvertEncoding},
    {"to_utf8", varToUtf8},
    {"to_sjis", varToSjis},
    {"character_reference_to_utf8", varCharacterReference},
    {"url_encode", varUrlEncode},
    {"url_decode", varUrlDecode},
    {"base64_encode", varBase64Encode},
    {"hmac_sha1_base64", varHmacSha1},
    {"date", varDate},
    {"unixtime", varUnixtime},
    {"os", varOs},
    {"screen_width", varScreenWidth},
    {"screen_height", varScreenHeight},
    {"fullscreen", varFullscreen},
    {"minimize", varMinimize},
    {"get_message_layer_width", varMessageLayerMeasure},
    {"get_message_layer_height", varMessageLayerMeasure},
    {"get_message_layer_line_width", varMessageLayerMeasure},
    {"get_message_layer_indent_nest", varMessageLayerMeasure},
    {"get_message_tags", varGetMessageTags},
    {"get_backlog_size", varGetBacklogSize},
    {"get_backlog_tags", varGetBacklogTags},
    {"get_layer_info", varGetLayerInfo},
    {"get_sound_info", varGetSoundInfo},
    {"file_exists", varFileExists},
    {"file_exist", varFileExists},
    {"file_update_time", varFileUpdateTime},
    {"file_crc", varFileCrc},
    {"get_exe_parameter", varGetExeParameter},
    {"get_font", varGetFont},
};

} // namespace

void CVeltane::tagVar(CScriptBlock &block, bool) {
    CVeltaneVariables *scope = variables->topLocalScope();
    const std::string *writeLocal = findAttribute(block, "writelocal");
    CVeltaneVariables &dest = writeLocal && *writeLocal != "0" && scope ? *scope : *variables;
    // A marked block's operation spends from the block's own account, in which its
    // attributes were counted; the game's own count nothing.
    trust::CMarkedCost ownCost(block.marked);
    trust::CMarkedCost &cost = costOfRunningTag(block, ownCost);

    if (const std::string *data = findAttribute(block, "data")) {
        VarTagCall call{*this, block, dest, getAttribute(block, "name"), "", cost};
        // The value is read, and stored as a copy of its own.
        if (call.spend(2 * static_cast<uint64_t>(data->size())))
            dest.setString(call.name, *data);
        return;
    }
    const std::string *system = findAttribute(block, "system");
    if (!system)
        return;
    for (const VarOperation &operation : operations) {
        if (*system == operation.name) {
            VarTagCall call{*this, block, dest, getAttribute(block, "name"), operation.name, cost};
            operation.run(call);
            return;
        }
    }
}

} // namespace veltane
