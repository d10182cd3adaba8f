// What marked code may write of the interpreter's variables.
#include "trust/GlobalValues.h"

namespace veltane {
namespace trust {

bool mayMarkedWriteVariable(const std::string &name, bool erasing) {
    if (name.compare(0, 2, "g.") == 0 || name.compare(0, 2, "s.") == 0)
        return false;
    return !erasing || !(name.empty() || name == "g" || name == "s");
}

} // namespace trust
} // namespace veltane
