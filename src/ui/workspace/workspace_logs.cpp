// The log files and the fixture folder as the user reaches them, and the offer after a crash.

#include "ui/workspace/workspace.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "ui/shell/server_runtime_bridge.h"
#include "ui/workspace/workspace_internal.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <zip.h>

namespace bl {

namespace {

// Gives full paths in path order. A missing folder gives an empty list, as QDir::entryList does.
// Both exportLogs and write_log_archive go through here, so the check for logs and the archive use
// the same name pattern.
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

// Local time to the second with the year first, so the names sort by time of export.
QString default_log_archive_name()
{
    return QStringLiteral("brightloom_logs_") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".zip");
}

// Returns how many logs were handed to the archive and throws FileError on any failure it detects.
// exportLogs makes sure beforehand that the list is not empty, since libzip writes no archive
// without entries.
int write_log_archive(const QString& log_dir, const QString& archive)
{
    const QStringList files = session_logs(log_dir);
    int error = 0;
    // Kept in a named variable because zip_open takes a bare pointer into it, in UTF-8.
    const QByteArray target = archive.toUtf8();
    // ZIP_TRUNCATE ignores what an existing archive holds, so entries of an earlier export do not
    // mix with the new ones.
    zip_t* zip = zip_open(target.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip) {
        // There is no handle to ask for the error yet, only the code. The text belongs to the
        // zip_error_t, so it is copied, and the system code read, before zip_error_fini.
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        const std::string why = zip_error_strerror(&ze);
        const int sys = zip_error_code_system(&ze);
        zip_error_fini(&ze);
        throw FileError("Cannot create the log archive: " + why, archive.toStdString(), sys);
    }
    // Ends the archive and hands back the exception for the caller to throw. The message is copied
    // first because zip_discard frees it with the handle. Nothing may use zip after this, so each
    // failure path calls it once and leaves.
    const auto fail = [&](const std::string& what, const QString& file) -> FileError {
        const std::string why = zip_strerror(zip);
        zip_discard(zip);
        return FileError(what + ": " + why, file.toStdString());
    };
    for (const QString& file : files) {
        const QByteArray src = file.toUtf8();
        // This only describes the file. libzip reads the contents in zip_close, so the logs must
        // still be there then, and a read error can surface that late.
        zip_source_t* source = zip_source_file(zip, src.constData(), 0, -1 /* to the end */);
        if (!source)
            throw fail("Cannot read a log file", file);
        // The bare file name keeps the archive flat, without the folders of this machine.
        const QByteArray name = QFileInfo(file).fileName().toUtf8();
        const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // zip_file_add takes over the source only when it succeeds. On failure it is still
            // ours and must be freed before fail discards the archive.
            zip_source_free(source);
            throw fail("Cannot add a log file", file);
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    // libzip writes a temporary beside the target and renames it over the target only here, so a
    // failure leaves an existing file as it was.
    if (zip_close(zip) != 0)
        throw fail("Cannot write the log archive", archive);
    return static_cast<int>(files.size());
}

// Only asks. The export runs later from the accept callback, which holds this, so the workspace
// must outlive the open prompt.
void ServerQmlWorkspace::showCrashRecovery()
{
    workspace_log().info("The previous session did not end cleanly; offering to export its logs");
    RuntimeConfirmOptions options;
    options.confirm_label = QStringLiteral("Export Logs");
    options.severity = QStringLiteral("warning");
    options.on_accept = [this] { exportLogs(); };
    _runtime_bridge->request_confirm(QStringLiteral("Crash Recovery"),
                                     QStringLiteral("Brightloom did not shut down cleanly last time.\n\n"
                                                    "Would you like to export the log files to send to the developer?"),
                                     std::move(options));
}

void ServerQmlWorkspace::exportLogs()
{
    guarded([&] {
        QString log_dir;
        try {
            log_dir = path_text(log_config::get_log_dir());
        } catch (const StateError&) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("Logging has not been initialised."));
            return;
        }
        // Checked before the file dialog, so the user is not asked for a name when there is
        // nothing to save.
        if (session_logs(log_dir).isEmpty()) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("No log files found."));
            return;
        }
        const QString target = _file_dialogs->save_file(QStringLiteral("Export Logs"), default_log_archive_name(),
                                                        QStringLiteral("ZIP Files (*.zip)"));
        if (target.isEmpty())
            return;
        // Caught here so that the user sees an error about the export. std::current_exception has
        // to be read inside the handler.
        try {
            write_log_archive(log_dir, target);
        } catch (const std::exception& e) {
            workspace_log().log_error(log::Level::Error, std::current_exception(), "Failed to export logs to %s",
                                      target);
            _show_error(QStringLiteral("Log Export Failed"), QString::fromUtf8(e.what()));
            return;
        }
        _show_info(QStringLiteral("Logs Exported"), QStringLiteral("Logs saved to:\n") + target);
    });
}

void ServerQmlWorkspace::openLogFolder()
{
    guarded([&] {
        std::filesystem::path dir;
        try {
            dir = log_config::get_log_dir();
        } catch (const StateError&) {
            _show_info(QStringLiteral("No Logs"), QStringLiteral("Logging has not been initialised."));
            return;
        }
        // Created first, so that there is a folder to open even before anything was written to it.
        app_paths::make_dirs(dir);
        QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(dir)));
    });
}

void ServerQmlWorkspace::openFixtureFolder()
{
    guarded([&] {
        const auto dir = app_paths::get_user_fixtures_dir();
        app_paths::make_dirs(dir);
        QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(dir)));
    });
}

}  // namespace bl
