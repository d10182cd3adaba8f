// The dialog of the dialog tag, an overlay the stage draws above the game. Stand-in until
// the dialog is built: it has no operations yet.
#pragma once

namespace veltane {

class CDialog {
public:
    virtual ~CDialog() = default;
};

} // namespace veltane
