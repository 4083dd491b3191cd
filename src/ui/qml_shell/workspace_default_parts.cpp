#include "ui/qml_shell/workspace_default_parts.h"

#include "ui/qml_shell/workspace_basic_parts.h"

namespace bl {

WorkspaceParts default_workspace_parts()
{
    WorkspaceParts parts = basic_workspace_parts();
    // One line a part, as each is built: parts.make_... = ...;
    return parts;
}

}  // namespace bl
