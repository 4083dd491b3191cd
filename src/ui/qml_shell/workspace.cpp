/*
 * Owns the server window's engine, its project and the runtime bridge, and carries out the
 * window's log and folder actions. The bridge exists from construction, while the window appears
 * only with build_engine, so the steps that need an engine or window do nothing before that. Log
 * export runs from a check of the log folder through a file dialog to write_log_archive, which
 * packs the session logs into a zip file. Messages and questions to the user go through the
 * runtime bridge.
 */
#include "ui/qml_shell/workspace.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/log_config.h"
#include "core/product_identity.h"
#include "ui/qml_shell/bridge/server_runtime_bridge.h"
#include "ui/qml_shell/qml_app_engine.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QUrl>
#include <QWindow>

#include <zip.h>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.workspace"); }

// Full paths of the matching files directly in the folder, sorted by name so the archive order is
// stable. A folder that does not exist gives an empty list.
QStringList session_logs(const QString& log_dir)
{
    QDir dir(log_dir);
    QStringList files;
    for (const QString& name : dir.entryList({QStringLiteral("brightloom-*.log")}, QDir::Files | QDir::Hidden))
        files << dir.filePath(name);
    files.sort();
    return files;
}

}  // namespace

// Uses local time down to the second, with the largest unit first, so archives sort by age when
// sorted by name.
QString default_log_archive_name()
{
    return QStringLiteral("brightloom_logs_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
           QStringLiteral(".zip");
}

// Returns the number of logs packed and throws FileError on any failure. An existing file at the
// target is replaced. exportLogs checks for an empty folder before it calls this.
int write_log_archive(const QString& log_dir, const QString& archive)
{
    const QStringList files = session_logs(log_dir);
    int error = 0;
    const QByteArray target = archive.toUtf8();
    zip_t* zip = zip_open(target.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        // The text belongs to ze and the system code is read from it, so both are copied out
        // before zip_error_fini releases it.
        const std::string why = zip_error_strerror(&ze);
        const int sys = zip_error_code_system(&ze);
        zip_error_fini(&ze);
        throw FileError("Cannot create the log archive: " + why, archive.toStdString(), sys);
    }
    // The error text belongs to the archive, so it is copied before zip_discard frees the handle
    // and drops all pending changes. The error is returned, not thrown, so that each call site
    // reads as a throw.
    const auto fail = [&](const std::string& what, const QString& file) -> FileError {
        const std::string why = zip_strerror(zip);
        zip_discard(zip);
        return FileError(what + ": " + why, file.toStdString());
    };
    for (const QString& file : files) {
        const QByteArray src = file.toUtf8();
        // This only notes the path and range; the contents are read during zip_close, so the log
        // files must still be there at that point.
        zip_source_t* source = zip_source_file(zip, src.constData(), 0, -1  /* to the end */);
        if (!source)
            throw fail("Cannot read a log file", file);
        const QByteArray name = QFileInfo(file).fileName().toUtf8();
        const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        // The archive takes over the source only when the add succeeds. After a failure it still
        // belongs to this function and has to be freed here.
        if (index < 0) {
            zip_source_free(source);
            throw fail("Cannot add a log file", file);
        }
        // Level 0 asks for deflate at its default level, not for no compression.
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // The archive is written here, so most disk errors show up only now. A failed close leaves the
    // handle open, which is why fail may still read its error and discard it.
    if (zip_close(zip) != 0)
        throw fail("Cannot write the log archive", archive);
    return static_cast<int>(files.size());
}

// The callbacks look up _runtime_bridge when they are called, so they can be set up before it is
// assigned. The bridge is a child of this object and is deleted with it. No engine exists yet, so
// the last two calls have no effect here and build_engine makes them again.
ServerQmlWorkspace::ServerQmlWorkspace(QApplication* app, QObject* parent)
    : QObject(parent), _app(app), _project(Project::new_empty())
{
    ServerRuntimeBridge::Callbacks callbacks;
    callbacks.show_mode_getter = [this] { return _show_mode; };
    callbacks.release_getter = [this] { return _release; };
    callbacks.dmx_in_getter = [] { return false; };
    callbacks.dmx_out_getter = [] { return false; };
    callbacks.on_show_mode_toggled = [this](bool) { _runtime_bridge->refresh(); };
    callbacks.on_release_toggled = [this](bool) { _runtime_bridge->refresh(); };
    _runtime_bridge = new ServerRuntimeBridge(std::move(callbacks), this);
    _publish_context_properties();
    _update_window_title();
}

ServerQmlWorkspace::~ServerQmlWorkspace() = default;

// The order matters: the bridges are published before the page loads, because its bindings read
// them, and the title is set afterwards, because only then is there a window. The workspace keeps
// ownership of the engine, and another call replaces it, which makes the earlier pointer invalid.
QmlAppEngine* ServerQmlWorkspace::build_engine()
{
    _engine = std::make_unique<QmlAppEngine>(_app);
    _publish_context_properties();
    if (!_engine->load_page(QStringLiteral("ServerWindow.qml")))
        throw StateError("Failed to load ServerWindow.qml");
    _update_window_title();
    return _engine.get();
}

void ServerQmlWorkspace::_publish_context_properties()
{
    if (!_engine)
        return;
    _engine->set_context_properties({
        {QStringLiteral("serverWorkspaceActions"), this},
        {QStringLiteral("serverRuntimeBridge"), _runtime_bridge},
    });
}

// Null before build_engine, when no page has loaded, or when the first root object is not a
// window, so callers must check the result.
QWindow* ServerQmlWorkspace::window() const
{
    if (!_engine)
        return nullptr;
    const auto roots = _engine->engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QWindow*>(roots.first());
}

// An unsaved change to a project stored as "tour.show" gives the public name followed by " -
// tour.show *"; a new, unchanged project shows the public name alone. The title is only set when
// it differs.
void ServerQmlWorkspace::_update_window_title()
{
    QWindow* w = window();
    if (!w)
        return;
    QString title = QString::fromUtf8(APP_PUBLIC_NAME);
    if (const auto& path = _project.file_path())
        title += QStringLiteral(" - ") + QString::fromStdString(path->filename().string());
    if (_project.dirty())
        title += QStringLiteral(" *");
    if (w->title() != title)
        w->setTitle(title);
}

void ServerQmlWorkspace::raise_and_activate()
{
    log_config::run_reporting_unhandled([&] {
        QWindow* w = window();
        logger().debug("Activation requested by another instance");
        if (!w)
            return;
        // A hidden window has to be shown before it can be raised and given the focus.
        w->show();
        w->raise();
        w->requestActivate();
    });
}

// Only asks the question. The export starts when the user accepts, and declining has no action
// attached.
void ServerQmlWorkspace::showCrashRecovery()
{
    logger().info("The previous session did not end cleanly; offering to export its logs");
    ServerRuntimeBridge::ConfirmOptions options;
    options.confirm_label = QStringLiteral("Export Logs");
    options.severity = QStringLiteral("warning");
    options.on_accept = [this] { exportLogs(); };
    _runtime_bridge->request_confirm(
        QStringLiteral("Crash Recovery"),
        QStringLiteral("Brightloom did not shut down cleanly last time.\n\n"
                       "Would you like to export the log files to send to the developer?"),
        std::move(options));
}

void ServerQmlWorkspace::_show_info(const QString& title, const QString& body)
{
    _runtime_bridge->show_alert(title, body, QStringLiteral("info"));
}

void ServerQmlWorkspace::exportLogs()
{
    log_config::run_reporting_unhandled([&] {
        QString log_dir;
        // A StateError here means logging was never set up, which is told to the user as a plain
        // message and not treated as a failure.
        try {
            log_dir = QString::fromStdString(log_config::get_log_dir().string());
        } catch (const StateError&) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("Logging has not been initialised."));
            return;
        }
        // Checked before the dialog opens, so the user is not asked for a file name when there is
        // nothing to save.
        if (session_logs(log_dir).isEmpty()) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("No log files found."));
            return;
        }
        const QString target = QFileDialog::getSaveFileName(nullptr, QStringLiteral("Export Logs"),
                                                            default_log_archive_name(),
                                                            QStringLiteral("ZIP Files (*.zip)"));
        // An empty name means the dialog was cancelled, which needs no message.
        if (target.isEmpty())
            return;
        // The folder is listed again inside, so a log that appeared while the dialog was open is
        // packed too. A failure throws past the success message below.
        write_log_archive(log_dir, target);
        _show_info(QStringLiteral("Logs Exported"), QStringLiteral("Logs saved to:\n") + target);
    });
}

void ServerQmlWorkspace::openLogFolder()
{
    log_config::run_reporting_unhandled([&] {
        std::filesystem::path dir;
        try {
            dir = log_config::get_log_dir();
        } catch (const StateError&) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("Logging has not been initialised."));
            return;
        }
        // The folder may not exist yet, and the file manager can only open one that does.
        app_paths::make_dirs(dir);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
    });
}

void ServerQmlWorkspace::openFixtureFolder()
{
    log_config::run_reporting_unhandled([&] {
        const auto dir = app_paths::get_user_fixtures_dir();
        app_paths::make_dirs(dir);
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
    });
}

// Steps run in list order, each in its own try, so one that fails is logged and the later ones
// still run. The list is not emptied, so a second call would run every step again.
void ServerQmlWorkspace::shutdown()
{
    for (const auto& [failure_text, step] : _shutdown_steps) {
        try {
            step();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "%s", failure_text);
        }
    }
}

}  // namespace bl
