// Fuzzes the decoders behind the var tag and the layer colours: character references, URL
// decoding (and encoding, which decoding must undo), base64 and the layer colour text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/LayerColor.h"
#include "resource/StringFunctions.h"
#include "script/VarTag.h"

using namespace veltane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    (void)decodeCharacterReferences(text);
    (void)urlDecode(text);
    if (urlDecode(urlEncode(text)) != text)
        __builtin_trap();
    (void)base64_encode(text.data(), text.size());
    int format = 0;
    (void)parseLayerColor(text, format);
    return 0;
}
