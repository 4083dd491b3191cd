/*
 * Holds the top bar's values behind setters that share one compare-and-store helper. One signal
 * serves the three properties, so a change to one makes QML bindings on the others read again too.
 */
#include "ui/shell/app_state_bridge.h"

namespace bl {

namespace {

template <typename T>
bool store(T& member, const T& value)
{
    // Setting the dirty flag to true twice emits once.
    if (member == value)
        return false;
    member = value;
    return true;
}

}  // namespace

AppStateBridge::AppStateBridge(QObject* parent) : QObject(parent) {}

void AppStateBridge::set_project_name(const QString& name)
{
    if (store(_project_name, name))
        emit stateChanged();
}

void AppStateBridge::set_project_dirty(bool dirty)
{
    if (store(_project_dirty, dirty))
        emit stateChanged();
}

void AppStateBridge::set_show_mode(const QString& mode)
{
    if (store(_show_mode, mode))
        emit stateChanged();
}

}  // namespace bl
