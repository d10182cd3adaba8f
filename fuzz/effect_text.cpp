// Fuzzes the parser of the effect text that lyshader receives (no GPU is needed to parse).
// A text that parses is checked against its directives, found here on their own: each pass
// stands in the technique whose directive comes last before it, so no pass stands outside a
// technique, no technique is lost or named twice, and "technique0" has a pass.
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/GpuEffect.h"

namespace {

// The techniques of the text with the names of their passes, in order, from its directive
// lines: a line whose first character other than blanks and tabs is '@', read as words; the
// "@pass" lines before the first "@technique" are counted in strayPasses.
struct Directives {
    std::vector<std::pair<std::string, std::vector<std::string>>> techniques;
    int strayPasses = 0;
};

Directives findDirectives(const std::string &text) {
    Directives found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] != '@')
            continue;
        std::istringstream words(line.substr(first + 1));
        std::string directive, name;
        words >> directive >> name;
        if (directive == "technique")
            found.techniques.push_back({name, {}});
        else if (directive == "pass" && found.techniques.empty())
            ++found.strayPasses;
        else if (directive == "pass")
            found.techniques.back().second.push_back(name);
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    veltane::platform::EffectSource source;
    if (!veltane::platform::parseEffectText(text, source).empty())
        return 0;
    const Directives directives = findDirectives(text);
    if (directives.strayPasses != 0 || directives.techniques.size() != source.techniques.size())
        __builtin_trap();
    std::set<std::string> names;
    bool mainHasPass = false;
    for (size_t i = 0; i < source.techniques.size(); ++i) {
        const auto &technique = source.techniques[i];
        const auto &expected = directives.techniques[i];
        if (technique.name != expected.first || !names.insert(technique.name).second ||
            technique.passes.size() != expected.second.size())
            __builtin_trap();
        for (size_t j = 0; j < technique.passes.size(); ++j)
            if (technique.passes[j].name != expected.second[j])
                __builtin_trap();
        mainHasPass = mainHasPass || (technique.name == "technique0" && !technique.passes.empty());
    }
    if (!mainHasPass)
        __builtin_trap();
    return 0;
}
