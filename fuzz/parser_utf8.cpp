// Fuzz target: the scenario parser over arbitrary bytes under character-set code 2.
#include "ParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzzScenario(data, size, 2);
}
