#pragma once
// A test hook of the shell: with VESK_SELECTION_REPORT=FILE in the environment, every
// change of the selected photo appends a line to FILE: the photo's absolute path, or an
// empty line when nothing is selected. Scripts that drive the running application read
// it to see what the editor shows.

#include "App/Shell/PackagingProbe.h"

namespace vesk {

class ShellEditorHost;

// Installs the report when the environment asks for it; the editor host owns it.
void installSelectionReport(ShellEditorHost& editor, const PackagingProbe::Environment& environment);

} // namespace vesk
