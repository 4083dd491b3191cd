#pragma once

// The parts the program runs with: each subsystem's own, on the file dialogs of
// workspace_basic_parts.h. A part a test leaves empty is filled from here.

#include "ui/shell/workspace_ports.h"

namespace bl {

WorkspaceParts default_workspace_parts();

}  // namespace bl
