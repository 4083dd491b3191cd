/*
 * Builds a WorkspaceParts whose one filled factory makes file dialogs backed by QFileDialog's
 * static calls. The dialog class stays private to this file, so callers reach it through the
 * FileDialogs interface.
 */
#include "ui/workspace/workspace_basic_parts.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/project_io.h"

#include <QFileDialog>

#include <algorithm>

namespace bl {

namespace {

class QtFileDialogs final : public FileDialogs {
public:
    QString open_file(const QString& caption, const QString& folder, const QString& filter) override
    {
        // Qt returns an empty string when the user cancels, which callers test for.
        return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
    }
    QString save_file(const QString& caption, const QString& proposed, const QString& filter) override
    {
        return QFileDialog::getSaveFileName(nullptr, caption, proposed, filter);
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_qt_file_dialogs() { return std::make_unique<QtFileDialogs>(); }

WorkspaceParts basic_workspace_parts()
{
    WorkspaceParts parts;
    parts.make_file_dialogs = [] { return make_qt_file_dialogs(); };
    return parts;
}

}  // namespace bl
