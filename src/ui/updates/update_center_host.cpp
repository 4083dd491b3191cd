/*
 * Sets up the update window around an update manager it does not own, gives that manager the
 * desktop browser as its URL opener, and then only shows the window or closes it as rejected.
 */
#include "ui/updates/update_center_host.h"

#include "core/errors.h"
#include "core/log_config.h"

#include <QDesktopServices>
#include <QUrl>

namespace bl {

QmlUpdateCenterHost::QmlUpdateCenterHost(UpdateManager* manager, QObject* parent,
                                         ParentWindowGetter parent_window_getter)
    : QmlQuickWindowHost(parent, std::move(parent_window_getter)), manager_(manager)
{
    if (!manager_)
        throw StateError("Update center needs an update manager");
    // Set before the page loads, so the page cannot ask for a link while no opener exists. The
    // lambda captures nothing, so it stays valid after this host is gone.
    manager_->set_url_opener([](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    load_window(QStringLiteral("../updates/UpdateCenterWindow.qml"),
                {{QStringLiteral("updateCenterHost"), this}, {QStringLiteral("updateManager"), manager_}});
}

void QmlUpdateCenterHost::show_center()
{
    show();
    raise_();
    activateWindow();
}

void QmlUpdateCenterHost::closeWindow()
{
    log_config::run_reporting_unhandled([this] { reject(); });
}

}  // namespace bl
