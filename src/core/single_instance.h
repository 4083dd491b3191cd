#pragma once

// One server per application id and per user: the holder of the lock file is the primary instance
// and listens on a local socket; a later instance asks it to come to the front and ends.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace bl {

class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    // Makes sure the lock folder exists (FileError when it cannot); takes no lock yet.
    explicit SingleInstanceGuard(const QString& app_id, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process now holds the lock; false when another instance does (it has been asked
    // to come to the front). Never waits longer than the two short socket timeouts.
    bool acquire_or_notify();
    // Stops the activation server and gives up the lock; safe to call any number of times.
    void release();

    const QString& app_id() const { return _app_id; }
    const QString& server_name() const { return _server_name; }
    // Full path of the activation socket: a per-user folder only this user can open.
    QString socket_path() const { return _socket_path; }
    std::filesystem::path lock_path() const { return _lock_path; }

signals:
    void activationRequested();

private:
    void _start_server();
    void _notify_primary();
    void _drain_connections();
    void _handle_socket(QLocalSocket* socket);

    QString _app_id;
    std::filesystem::path _lock_path;
    std::unique_ptr<QLockFile> _lock;
    QString _server_name;
    QString _socket_path;
    QLocalServer* _server = nullptr;
};

// The folder that holds the activation sockets: $XDG_RUNTIME_DIR/Brightloom, else the runtime
// folder's "sockets", else /tmp/brightloom-<uid>; always mode 0700 and owned by this user, and
// short enough that `socket_name` fits the socket address limit.
std::filesystem::path instance_socket_dir(const QString& socket_name);

}  // namespace bl
