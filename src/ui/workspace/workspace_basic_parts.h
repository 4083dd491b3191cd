#pragma once

// The parts every workspace starts from, whatever its subsystems: the Qt file dialogs.
//
// GUI thread only.

#include "ui/shell/workspace_ports.h"

#include <vector>

namespace bl {

// Only the Qt file dialogs set; the subsystems come from workspace_default_parts.h or a test.
WorkspaceParts basic_workspace_parts();

}  // namespace bl
