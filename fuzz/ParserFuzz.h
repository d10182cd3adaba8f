// Shared body of the scenario-parser fuzz targets: parse the input as a scenario under one
// character-set code, then evaluate every "$" attribute value over a variable store.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "language/VeltaneParser.h"
#include "language/VeltaneVariables.h"
#include "platform/Numbers.h"

inline int fuzzScenario(const uint8_t *data, size_t size, int code) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    static const std::shared_ptr<const veltane::CIni> tagIni = [] {
        std::shared_ptr<veltane::CIni> ini = veltane::makeIni();
        ini->parse("[chara]\n0=name\n1=face\n[if]\n0=exp\n");
        return ini;
    }();
    veltane::CVeltaneParser parser(tagIni);
    parser.setEncoding(code);
    parser.setText(text.c_str());
    parser.parse();
    veltane::CVeltaneVariables store;
    store.addQuoteChar();
    const int32_t count = static_cast<int32_t>(parser.getBlocks().size());
    for (const auto &block : parser.getBlocks()) {
        for (const auto &[name, value] : block->attributes) {
            const bool compiled = block->name == "if" || block->name == "elseif" || block->name == "loop";
            if (compiled && name == veltane::HIDDEN_INDEX) {
                // Compiled jumps always land inside the script or at its end.
                int32_t target = veltane::atoi32(value);
                if (target < 0 || target > count)
                    __builtin_trap();
            } else if (!value.empty() && value[0] == '$') {
                store.evaluate(value.substr(1));
            }
        }
        block->toCommaText(code);
    }
    return 0;
}
