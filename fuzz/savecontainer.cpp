// Fuzzes the save file container and the readers of the global and system saves: a file
// from the save folder has its signing trailer checked and is decoded, and when it is
// accepted its stream is read as "saveg.dat" (read marks, "g." variables) and as
// "system.dat". Who signed a file is judged on the bytes as they are stored, before anything
// is inflated (a file the player declines is never inflated): every call of zlib's inflate is
// counted to check it.
#include <dlfcn.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "SaveKey.h"
#include "language/VeltaneVariables.h"
#include "resource/LittleEndian.h"
#include "resource/Serializer.h"
#include "save/ContainerFields.h"
#include "save/SaveContainer.h"

using namespace veltane;

namespace {

size_t inflateCalls = 0;

[[noreturn]] void fail(const char *rule) {
    std::fprintf(stderr, "fuzz_savecontainer: %s\n", rule);
    std::fflush(stderr);
    __builtin_trap();
}

} // namespace

// zlib's inflate as every caller in this program reaches it (the program's own definition
// comes before the library's), counted on its way to the library's.
extern "C" int inflate(z_streamp stream, int flush) {
    using Inflate = int (*)(z_streamp, int);
    static const Inflate real = reinterpret_cast<Inflate>(dlsym(RTLD_NEXT, "inflate"));
    if (!real)
        fail("zlib's inflate was not found");
    ++inflateCalls;
    return real(stream, flush);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t inflatedBefore = inflateCalls;
    const bool own =
        size > 3 && trust::isSaveContainerSignedBy(data, size, fuzzInstallationKey(), fuzzSignedFor(data[3]));
    if (inflateCalls != inflatedBefore)
        fail("judging who signed a file inflated its body");
    SaveContainer container;
    if (decodeSaveContainer(data, size, container) != SaveContainerError::None)
        return 0;
    if (!container.stream)
        fail("an accepted container has no stream");
    // An accepted stream is exactly as long as the header said; the uncompressed layouts say
    // no length, and their stream is the rest of the file.
    const uint64_t said = container.version >= 1002 ? getLittleEndian32(data + 8) : size - 8;
    if (static_cast<uint64_t>(container.stream->getSize()) != said)
        fail("an accepted stream is not as long as the header said");
    if (container.version >= 1002) {
        // The count sees the decoder's inflating, so that the check of the judgement above can
        // fail at all.
        if (inflateCalls == inflatedBefore)
            fail("a compressed container was accepted without inflate being counted");
        // What the body holds, inflated again in one plain call with room for a byte more: its
        // zlib stream ends after exactly the bytes the header said, and they are the stream.
        std::vector<uint8_t> plain(static_cast<size_t>(said) + 1);
        uLongf produced = static_cast<uLongf>(plain.size());
        if (uncompress(plain.data(), &produced, data + 12, static_cast<uLong>(size - 12)) != Z_OK ||
            produced != said || std::memcmp(plain.data(), container.stream->getData(), produced) != 0)
            fail("an accepted stream is not what its body inflates to");
    }
    // The uncompressed layouts are never signed.
    if (own && container.version < 1002)
        fail("an uncompressed container passed as signed");
    {
        CSerializer reader;
        reader.attach(container.attachMode, container.stream);
        std::map<std::string, std::unordered_set<int32_t>> marks;
        savefields::readIndexSetMap(reader, marks, 1);
        CVeltaneVariables variables;
        variables.readPrefixed(reader, 2, "g.");
    }
    {
        CSerializer reader;
        reader.attach(container.attachMode, container.stream);
        CVeltaneVariables variables;
        variables.readPrefixed(reader, 1, "s.");
    }
    return 0;
}
