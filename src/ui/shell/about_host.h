#pragma once

// The About window: AboutWindow.qml in a Quick window host, published to its page as "aboutHost",
// with the product name, version line, description, copyright line and logo, a link to the online
// manual and a way to close. Created once by the workspace; closing only hides it. GUI thread only.

#include "ui/shell/quick_window_host.h"

namespace bl {

class QmlAboutHost : public QmlQuickWindowHost {
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(QString descriptionText READ descriptionText CONSTANT)
    Q_PROPERTY(QString copyrightText READ copyrightText CONSTANT)
    Q_PROPERTY(QString logoSource READ logoSource CONSTANT)
public:
    // Loads AboutWindow.qml at once; a page that does not load fails the constructor.
    explicit QmlAboutHost(QObject* parent = nullptr, ParentWindowGetter parent_window_getter = {});

    QString appName() const;
    // "Version " and the application version.
    QString versionText() const;
    QString descriptionText() const;
    QString copyrightText() const;
    // File URL of assets/brightloom_square.png; not checked on disk.
    QString logoSource() const;

    static QString docs_url();

    // show(), raise_(), activateWindow(): shown transient for the getter's window, to the front.
    void show_about();

public slots:
    // Opens the online manual in the default web browser; whether it opened is not reported.
    void openManual();
    // Closes with the rejected result.
    void closeWindow();
};

}  // namespace bl
