/*
 * Fills the About page with fixed texts and a logo address, and handles its two actions. The text
 * getters use no member state, so they can already answer while the constructor loads the page
 * that reads them.
 */
#include "ui/shell/about_host.h"

#include "core/log_config.h"
#include "core/product_identity.h"
#include "core/program_location.h"

#include <QDesktopServices>
#include <QUrl>

namespace bl {

namespace {

const QString& assets_dir()
{
    // Looked up on the first call and kept for the rest of the run.
    static const QString dir = QString::fromStdString(program_location::assets_dir().string());
    return dir;
}

}  // namespace

QmlAboutHost::QmlAboutHost(QObject* parent, ParentWindowGetter parent_window_getter)
    : QmlQuickWindowHost(parent, std::move(parent_window_getter))
{
    load_window(QStringLiteral("AboutWindow.qml"), {{QStringLiteral("aboutHost"), this}});
}

QString QmlAboutHost::appName() const { return QStringLiteral("Brightloom"); }

QString QmlAboutHost::versionText() const { return QStringLiteral("Version ") + QString::fromUtf8(APP_VERSION); }

QString QmlAboutHost::descriptionText() const
{
    return QStringLiteral("Professional followspot system for live performance.\n"
                          "For every stage, for every vision.");
}

QString QmlAboutHost::copyrightText() const
{
    return QStringLiteral("Copyright \u00a9 Brightloom. All rights reserved.");
}

QString QmlAboutHost::logoSource() const
{
    return QUrl::fromLocalFile(assets_dir() + QStringLiteral("/brightloom_square.png")).toString();
}

QString QmlAboutHost::docs_url() { return QStringLiteral("https://brightloom.example/manual/"); }

void QmlAboutHost::show_about()
{
    // When the window is already open, show() changes nothing and the next two calls bring it
    // forward.
    show();
    raise_();
    activateWindow();
}

void QmlAboutHost::openManual()
{
    log_config::run_reporting_unhandled([] { QDesktopServices::openUrl(QUrl(docs_url())); });
}

void QmlAboutHost::closeWindow()
{
    log_config::run_reporting_unhandled([this] { reject(); });
}

}  // namespace bl
