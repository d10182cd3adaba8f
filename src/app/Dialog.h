// The native dialog of the dialog tag. Stand-in until the dialog window is built: it has
// no window and no operations yet.
#pragma once

namespace veltane {

class CDialog {
public:
    virtual ~CDialog() = default;
};

} // namespace veltane
