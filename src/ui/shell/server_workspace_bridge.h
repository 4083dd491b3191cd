#pragma once

// Which view the main window shows ("home", "setup", "fixture_builder") and which page the settings
// view shows ("network", "patch", "video", "remote", "midi", "dmx"; any text is taken as given).
// viewChanged and setupPageChanged reach the workspace inside the transition, so it builds the page
// that is about to show before stateChanged lets QML switch to it. GUI thread only.

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace bl {

class ServerWorkspaceBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentView READ currentView NOTIFY stateChanged)
    Q_PROPERTY(QString currentSetupPage READ currentSetupPage NOTIFY stateChanged)
public:
    explicit ServerWorkspaceBridge(const QString& initial_view = QStringLiteral("home"),
                                   const QString& initial_setup_page = QStringLiteral("network"),
                                   QObject* parent = nullptr);
    explicit ServerWorkspaceBridge(QObject* parent);

    QString currentView() const { return _current_view; }
    QString currentSetupPage() const { return _current_setup_page; }

    // An empty view is "home"; without a page (or with an empty one) the stored page stays.
    void set_workspace(const QString& view, const std::optional<QString>& setup_page = std::nullopt);

    // Asked before the view leaves "setup" for `view`, whoever asked for the switch: true lets it go
    // on now; false holds it, the guard having taken the switch over (it saves the settings first).
    using LeaveSetupGuard = std::function<bool(const QString& view)>;
    void set_leave_setup_guard(LeaveSetupGuard guard) { leave_setup_guard_ = std::move(guard); }

public slots:
    void goHome();
    void openSetup(const QString& page = QStringLiteral("network"));
    void openFixtureBuilder();
    void closeCurrentView();

signals:
    void stateChanged();
    // When it arrives currentView already holds the new view; currentSetupPage still the old page.
    void viewChanged(const QString& previous, const QString& current);
    void setupPageChanged(const QString& previous, const QString& current);

private:
    QString _current_view;
    QString _current_setup_page;
    LeaveSetupGuard leave_setup_guard_;
};

}  // namespace bl
