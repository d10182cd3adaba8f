// Fuzzes the expression evaluator on its own, over a store with integers, text and a table
// of names, with the apostrophe as a quote character as the interpreter sets it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "language/VeltaneVariables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    veltane::CVeltaneVariables store;
    store.addQuoteChar();
    store.setInt("a", 7);
    store.setInt("f.b", -2147483647 - 1);
    store.setString("s", "text");
    store.setString("item.1", "one");
    (void)store.evaluate(text);
    return 0;
}
