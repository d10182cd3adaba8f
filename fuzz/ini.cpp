// Fuzzes the INI reader and the start-up settings built from it: the first byte picks the
// charset code, the rest is the text.
#include "resource/Ini.h"
#include "app/SystemIni.h"
#include "resource/DynamicVariables.h"

#include <cstdint>
#include <vector>

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // An exact-size copy: a read past the terminator is a sanitizer report.
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    CIni ini;
    ini.setCharset(data[0] % 3);
    ini.parse(text.data());
    ini.getFontInt("SIZE");
    ini.getFontColor32();
    for (const auto &section : ini.getSections())
        for (const auto &entry : section.second)
            ini.readInt(section.first, entry.first, 0);
    ApplyWindowsSection("WINDOWS", CDynamicVariables::instance(), ini);
    return 0;
}
