#pragma once

// The application object that owns the project and every long-lived part of the system, builds the
// main QML engine and shuts everything down in order.

#include "core/project_io.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QWindow;

namespace bl {

class QmlAppEngine;
class ServerRuntimeBridge;

class ServerQmlWorkspace : public QObject {
    Q_OBJECT
public:
    explicit ServerQmlWorkspace(QApplication* app, QObject* parent = nullptr);
    ~ServerQmlWorkspace() override;

    // Creates the main engine and loads ServerWindow.qml; throws StateError
    // "Failed to load ServerWindow.qml" when the window cannot be loaded.
    QmlAppEngine* build_engine();
    // The main window (first root object of the main engine), or nullptr.
    QWindow* window() const;
    // Posts the crash-recovery question; returns at once.
    void showCrashRecovery();

    ServerRuntimeBridge* runtime_bridge() const { return _runtime_bridge; }
    const Project& project() const { return _project; }

public slots:
    void raise_and_activate();
    // Each step on its own: a failing step is logged and the next still runs.
    void shutdown();

    void exportLogs();
    void openLogFolder();
    void openFixtureFolder();

private:
    void _publish_context_properties();
    void _update_window_title();
    void _show_info(const QString& title, const QString& body);

    QApplication* _app;
    Project _project;
    ServerRuntimeBridge* _runtime_bridge = nullptr;
    std::unique_ptr<QmlAppEngine> _engine;
    bool _show_mode = false;
    bool _release = false;
    // Steps of the ordered shutdown: (log text on failure, action); parts add theirs as they appear.
    std::vector<std::pair<const char*, std::function<void()>>> _shutdown_steps;
};

// Writes the session logs of `log_dir` ("brightloom-*.log", ascending by path) into a ZIP archive at
// `archive`, each deflated under its bare name; returns how many were written. Throws FileError.
int write_log_archive(const QString& log_dir, const QString& archive);
// "brightloom_logs_%Y%m%d_%H%M%S.zip" for the local time now.
QString default_log_archive_name();

}  // namespace bl
