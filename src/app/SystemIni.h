// Start-up settings: system.ini's section "WINDOWS" turned into the "ini." variables.
#pragma once
#include <string>

namespace veltane {

class CDynamicVariables;
class CIni;

// Reads "system.ini" through the pack archive, writes the defaults of the "ini." variables,
// overrides them from section "WINDOWS" and sets the process-wide charset code (2 for
// "UTF-8", else 0). A missing file leaves the defaults. A WIDTH or HEIGHT that no game screen
// can have (0 or less, or over the surface caps) takes its default (800, 600), with a line
// for the log (QueuedLog.h) that names the key.
void LoadSystemIni();

// Copies the 21 start-up keys of the section into the store, each with its variable's type and
// its current value as the default.
void ApplyWindowsSection(const std::string &section, CDynamicVariables &store, const CIni &ini);

} // namespace veltane
