#pragma once

// The stand-ins the workspace runs on until their subsystems are built: each does the least that
// keeps the program whole and honest about it.
// GUI thread only.

#include "ui/shell/workspace_ports.h"

#include <vector>

namespace bl {

// Every part as its stand-in, and the Qt file dialogs.
WorkspaceParts basic_workspace_parts();

}  // namespace bl
