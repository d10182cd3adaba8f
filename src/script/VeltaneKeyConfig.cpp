// Default role bindings of the interpreter.
#include "script/VeltaneKeyConfig.h"

namespace veltane {

namespace {

struct DefaultRole {
    int32_t role;
    std::set<int32_t> keys;
    bool wheelUp;
    bool wheelDown;
};

// Any key, click, tap or gesture (show the message window again, leave auto mode or skip).
const std::set<int32_t> kAnyInput = {1,  2,   13,  16,  17,  27,  32,  38,  40,
                                     65, 138, 139, 140, 143, 151, 152, 153, 154};

const DefaultRole kDefaultRoles[] = {
    {0, {1, 13, 138}, false, true},  // confirm
    {1, {2, 27, 139}, false, false}, // open the right-click script
    {2, {2, 27, 139}, false, false}, // leave the right-click script
    {3, {32, 154}, false, false},    // hide the message window
    {4, kAnyInput, true, true},      // show it again
    {5, {38, 151}, true, false},     // open the back log
    {6, {2, 27, 139}, false, false}, // leave the back log
    {7, {38, 151}, true, false},     // back log: page back
    {8, {40, 153}, false, true},     // back log: page forward
    {9, {65, 143}, false, false},    // auto mode on
    {10, kAnyInput, true, true},     // auto mode off when a click may stop it
    {11, {2, 16, 17, 27, 32, 38, 40, 65, 139, 140, 143, 151, 152, 153, 154}, true, false},
    {12, {16, 152}, false, false}, // command skip on
    {13, kAnyInput, true, true},   // command skip off
    {14, {17, 140}, false, false}, // skip while held
    {15, {}, false, false},        // enter avoid mode
    {16, {}, false, false},        // leave avoid mode
};

} // namespace

CVeltane::CVeltaneKeyConfig::CVeltaneKeyConfig(CInputBase *input) : CKeyConfig(input) {
    for (const DefaultRole &d : kDefaultRoles) {
        bindings[d.role] = d.keys;
        setWheel(d.role, d.wheelUp, d.wheelDown);
    }
}

void CVeltane::CVeltaneKeyConfig::serialize(CSerializer &serializer) {
    serializer.writeIntSetMap(bindings, 1);
}

void CVeltane::CVeltaneKeyConfig::deserialize(CSerializer &serializer) {
    serializer.readIntSetMap(bindings, 1);
}

} // namespace veltane
