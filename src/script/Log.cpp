// The interpreter's log and error reports: debug mode 1 writes UTF-8 lines to stderr, debug
// mode 2 collects them for the debugging channel; every line may be dropped by the Lua log
// filter.
#include <algorithm>
#include <cstdio>
#include <string>

#include "lua/Lua.h"
#include "platform/Charset.h"
#include "resource/QueuedLog.h"
#include "resource/StringFunctions.h"
#include "script/Veltane.h"

namespace veltane {

bool CVeltane::isSecretAttribute(const std::string &name) {
    // Header values of the http tags carry credentials (Authorization, cookies, API keys).
    return name == "key" || name == "pass" || name == "password" || name.compare(0, 12, "header_value") == 0;
}

std::string CVeltane::traceTagText(const CScriptBlock &block) {
    CScriptBlock shown(block.name);
    for (const auto &attribute : block.attributes)
        shown.attributes.emplace(attribute.first,
                                 isSecretAttribute(attribute.first) ? "***" : attribute.second);
    return shown.toTagText();
}

void CVeltane::log(int level, const char *format, ...) {
    if (debugMode == 0 || level > debugLevel)
        return;
    va_list args;
    va_start(args, format);
    emitLine(std::string(), format, args);
    va_end(args);
}

void CVeltane::logv(int level, const char *format, va_list args) {
    if (debugMode == 0 || level > debugLevel)
        return;
    emitLine(std::string(), format, args);
}

void CVeltane::writeQueuedLogLines() {
    for (const QueuedLogLine &line : takeQueuedLogLines())
        log(line.level, "%s", toScriptEncoding(line.text).c_str());
}

void CVeltane::reportError(int level, const CScriptBlock &block, const char *format, ...) {
    if (debugMode == 0 || level > debugLevel)
        return;
    std::string prefix;
    // A negative line belongs to the block's own file (Lua-issued blocks).
    if (block.line > 0)
        prefix = caret.fileName + "(" + std::to_string(block.line) + "): ";
    else if (block.line < 0 && !block.file.empty())
        prefix = block.file + "(" + std::to_string(-static_cast<int64_t>(block.line)) + "): ";
    prefix += loggableText(traceTagText(block), scriptEncoding);
    prefix += ' ';
    va_list args;
    va_start(args, format);
    emitLine(prefix, format, args);
    va_end(args);
}

void CVeltane::emitLine(const std::string &prefix, const char *format, va_list args) {
    // Lines are indented by the call depth, up to a bound: a line from deep recursion would
    // otherwise be thousands of blanks before its text.
    constexpr size_t kMaxIndentLevels = 32;
    std::string line(2 * std::min(callStack.size(), kMaxIndentLevels), ' ');
    line += prefix;
    // Format texts are UTF-8 here; under Shift_JIS the whole line is kept in the script's
    // encoding so that arguments and message agree.
    std::string convertedFormat;
    bool ascii = true;
    for (const char *c = format; *c; ++c)
        ascii = ascii && static_cast<unsigned char>(*c) < 0x80;
    if (scriptEncoding == 0 && !ascii) {
        convertedFormat =
            platform::convertText(format, platform::Encoding::Utf8, platform::Encoding::ShiftJIS);
        format = convertedFormat.c_str();
    }
    std::vsnprintf(formatBuffer, sizeof formatBuffer, format, args);
    line += formatBuffer;

    // A failing filter is reported through the log itself; that report is not filtered
    // again, so a broken filter cannot recurse.
    if (!inLogFilter && lua) {
        inLogFilter = true;
        int result = 0;
        bool failed = lua->callLogFilter(line, result);
        if (failed)
            log(1, "[Lua] LogFilter: %s", lua->errorText.c_str());
        inLogFilter = false;
        if (!failed && result != 0)
            return;
    }
    line += '\n';
    writeConsole(line);
}

void CVeltane::writeConsole(const std::string &text) {
    if (debugMode == 2) {
        logBuffer += text;
        // The channel empties the buffer every frame; without one nothing would, for the rest
        // of the run. The oldest whole lines go first; when the newest text within the bound
        // ends no line (one long line), it is kept from the middle of its line.
        if (!debugChannel && logBuffer.size() > kMaxUnsentLogBytes) {
            size_t cut = logBuffer.size() - kMaxUnsentLogBytes;
            const size_t lineEnd = logBuffer.find('\n', cut - 1);
            if (lineEnd != std::string::npos && lineEnd + 1 < logBuffer.size())
                cut = lineEnd + 1;
            logBuffer.erase(0, cut);
        }
    } else if (debugMode == 1) {
        std::string utf8 = scriptEncoding == 0 ? platform::engineToUtf8(text, 0) : text;
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace veltane
