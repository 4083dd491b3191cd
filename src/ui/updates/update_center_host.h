#pragma once

// The update center: UpdateCenterWindow.qml in a window host of its own, with the update manager
// published to its page as "updateManager" and this host as "updateCenterHost". The page is loaded
// once, at construction; closing only hides it. The host gives the manager the desktop's browser
// for the pages it opens. GUI thread only.

#include "core/update_manager.h"
#include "ui/shell/quick_window_host.h"
#include "ui/shell/workspace_ports.h"

namespace bl {

class QmlUpdateCenterHost : public QmlQuickWindowHost, public UpdateCenterPort {
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
public:
    // Throws StateError when the page does not load.
    explicit QmlUpdateCenterHost(UpdateManager* manager, QObject* parent = nullptr,
                                 ParentWindowGetter parent_window_getter = {});

    QString windowTitle() const { return QStringLiteral("Check for Updates"); }
    UpdateManager* manager() const { return manager_; }

    // show(), raise_(), activateWindow().
    void show_center() override;

public slots:
    // Closes with the rejected result.
    void closeWindow();

private:
    UpdateManager* manager_;
};

}  // namespace bl
