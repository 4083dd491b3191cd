/*
 * Keeps the current view and settings page and moves both through one transition, set_workspace,
 * which the constructors and slots all end in. It works out the target, lets the guard hold a
 * departure from "setup", then stores and announces each value that differs, with one stateChanged
 * at the end.
 */
#include "ui/shell/server_workspace_bridge.h"

#include "core/log_config.h"

namespace bl {

namespace {
QString or_default(const QString& value, const char* fallback)
{
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}
}  // namespace

ServerWorkspaceBridge::ServerWorkspaceBridge(const QString& initial_view, const QString& initial_setup_page,
                                             QObject* parent)
    : QObject(parent)
{
    set_workspace(initial_view, initial_setup_page);
}

ServerWorkspaceBridge::ServerWorkspaceBridge(QObject* parent)
    : ServerWorkspaceBridge(QStringLiteral("home"), QStringLiteral("network"), parent)
{}

void ServerWorkspaceBridge::set_workspace(const QString& view, const std::optional<QString>& setup_page)
{
    const QString new_view = or_default(view, "home");
    // The page is settled in three steps: the one asked for, else the stored one, else "network".
    // The last is needed only while nothing is stored yet, during construction.
    const QString new_setup =
        setup_page && !setup_page->isEmpty() ? *setup_page : or_default(_current_setup_page, "network");
    const QString prev_view = or_default(_current_view, "home");
    const QString prev_setup = or_default(_current_setup_page, "network");
    // Asked before anything is stored, so a held switch leaves view and page untouched and emits
    // nothing. Moving from "setup" to "setup" with another page does not ask.
    if (_current_view == QStringLiteral("setup") && new_view != _current_view && leave_setup_guard_ &&
        !leave_setup_guard_(new_view))
        return;
    bool changed = false;
    if (new_view != _current_view) {
        _current_view = new_view;
        emit viewChanged(prev_view, new_view);
        changed = true;
    }
    if (new_setup != _current_setup_page) {
        _current_setup_page = new_setup;
        emit setupPageChanged(prev_setup, new_setup);
        changed = true;
    }
    if (changed)
        emit stateChanged();
}

// QML calls the slots: a failing handler of the workspace is its unhandled error, reported there.
void ServerWorkspaceBridge::goHome()
{
    log_config::run_reporting_unhandled([this] { set_workspace(QStringLiteral("home")); });
}

void ServerWorkspaceBridge::openSetup(const QString& page)
{
    // Called without an argument this opens "network", the declared default, whereas an empty
    // string keeps the stored page.
    log_config::run_reporting_unhandled([&] { set_workspace(QStringLiteral("setup"), page); });
}

void ServerWorkspaceBridge::openFixtureBuilder()
{
    log_config::run_reporting_unhandled([this] { set_workspace(QStringLiteral("fixture_builder")); });
}

void ServerWorkspaceBridge::closeCurrentView() { goHome(); }

}  // namespace bl
