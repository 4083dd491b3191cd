/*
 * Keeps one running instance per application id by means of a lock file, and lets a later start
 * wake the first one through a local socket. The constructor works out the lock and socket paths;
 * acquire_or_notify then either takes the lock and starts listening, or connects to the holder and
 * sends a short message. On the listening side a new connection is checked for its user, its text
 * is read when it arrives, and a matching text becomes the activationRequested signal. Both sides
 * must derive the same socket path, which is why it depends only on the id, the user and the
 * environment's folders. release undoes it all and also runs on destruction.
 */
#include "core/single_instance.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text_scan.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace bl {

namespace fs = std::filesystem;

namespace {

log::Logger& logger() { return log::get_logger("core.single_instance"); }

constexpr char ACTIVATION_MESSAGE[] = "activate\n";

// A folder of our own that nobody else can enter: created 0700 when missing, refused when it is
// a symbolic link or belongs to another user.
bool private_dir(const fs::path& dir)
{
    try {
        app_paths::make_dirs(dir);
    } catch (const FileError&) {
        return false;
    }
    struct stat st{};
    // lstat looks at the link itself and not at its target, so a symbolic link to a folder fails
    // the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // A folder of our own with other permissions, such as 0755, is tightened and not refused; it
    // is refused only when the change fails.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
        return false;
    return true;
}

bool fits(const fs::path& dir, const QString& name)
{
    // Strictly less, because the terminating zero byte has to fit as well: with the 108 bytes of
    // sun_path on Linux, a path may have at most 107.
    return (dir / name.toStdString()).string().size() < sizeof(sockaddr_un::sun_path);
}

}  // namespace

fs::path instance_socket_dir(const QString& socket_name)
{
    std::vector<fs::path> candidates;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        candidates.push_back(fs::path(xdg) / "Brightloom");
    try {
        candidates.push_back(app_paths::get_runtime_state_dir() / "sockets");
    } catch (const FileError&) {
    }
    candidates.push_back(fs::path("/tmp") / ("brightloom-" + std::to_string(::geteuid())));
    // The first candidate that passes wins, so their order is the preference. The length is tested
    // before private_dir, so that a folder whose path is too long is not created for nothing.
    for (const auto& dir : candidates)
        if (fits(dir, socket_name) && private_dir(dir))
            return dir;
    // The /tmp candidate is added unconditionally, so the list is not empty here and back() is
    // valid.
    throw FileError("No private folder for the single-instance socket", candidates.back().string(), EACCES);
}

SingleInstanceGuard::SingleInstanceGuard(const QString& app_id, QObject* parent) : QObject(parent)
{
    _app_id = app_id.trimmed();
    if (_app_id.isEmpty())
        _app_id = QStringLiteral("brightloom");
    _lock_path = app_paths::get_instance_lock_dir() / (_app_id.toStdString() + ".lock");
    _lock = std::make_unique<QLockFile>(QString::fromStdString(_lock_path.string()));
    // Zero turns off judging a lock by its age. A primary instance may hold its lock for days, and
    // with a time limit a later start could take it for a leftover.
    _lock->setStaleLockTime(0);
    _server_name = QStringLiteral("brightloom.instance.") + _app_id;
    _socket_path = QString::fromStdString((instance_socket_dir(_server_name) / _server_name.toStdString()).string());
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::acquire_or_notify()
{
    // Does not wait: a lock held elsewhere is the normal sign of a second start. The server is
    // started only after the lock is won, since starting it removes whatever lies at the socket
    // path.
    if (_lock->tryLock(0)) {
        _start_server();
        return true;
    }
    logger().info("Another instance is already running for %s", _app_id);
    _notify_primary();
    return false;
}

// To be called only while holding the lock; without it, removeServer could delete the socket of a
// running primary.
void SingleInstanceGuard::_start_server()
{
    try {
        // A crashed instance leaves its socket file behind, and listen would then fail because the
        // address is in use.
        QLocalServer::removeServer(_socket_path);
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Failed removing stale local server name");
    }
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &SingleInstanceGuard::_drain_connections);
    // Failing to listen is not fatal: the lock stays held and this process goes on as the primary,
    // just without activation. `_server` is set only after success, so the other methods can take
    // a non-null pointer to mean a listening server.
    if (!server->listen(_socket_path)) {
        logger().warning("Could not listen for single-instance activation: %s", server->errorString());
        return;
    }
    _server = server;
}

void SingleInstanceGuard::_notify_primary()
{
    auto* socket = new QLocalSocket(this);
    socket->connectToServer(_socket_path, QIODevice::WriteOnly);
    // Blocks for up to 300 ms here and again for the write below, as this process is about to end
    // and cannot leave the sending to an event loop. A failed connection is only logged; the
    // caller still returns false.
    if (!socket->waitForConnected(300)) {
        logger().debug("Single-instance activation notify failed: %s", socket->errorString());
        return;
    }
    // Minus one leaves out the terminating zero, so the nine bytes of "activate\n" are sent.
    socket->write(ACTIVATION_MESSAGE, sizeof ACTIVATION_MESSAGE - 1);
    socket->flush();
    socket->waitForBytesWritten(300);
    socket->disconnectFromServer();
}

void SingleInstanceGuard::_drain_connections()
{
    log::guarded(logger(), "Single-instance connection", [&] {
        if (!_server)
            return;
        // Takes every connection waiting at this moment, so that several starts close together are
        // all served by one call.
        while (_server->hasPendingConnections()) {
            QLocalSocket* socket = _server->nextPendingConnection();
            if (!socket)
                return;
            // Only our own user may raise the window; the socket folder already keeps others out.
            struct ucred cred{};
            socklen_t len = sizeof cred;
            const auto fd = static_cast<int>(socket->socketDescriptor());
            // The peer's user id comes from the kernel, not from anything the peer sends. A failed
            // lookup counts as a foreign user.
            if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
                logger().debug("Ignoring single-instance connection from another user");
                socket->abort();
                // Deleted here by hand because the disconnected handler that does it for accepted
                // sockets is not connected yet.
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _handle_socket(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void SingleInstanceGuard::_handle_socket(QLocalSocket* socket)
{
    QString text;
    try {
        const QByteArray bytes = socket->readAll();
        // Invalid UTF-8 is dropped, not replaced, before the prefix test.
        const std::string clean = text_scan::drop_invalid_utf8(std::string_view(bytes.constData(), bytes.size()));
        // A leading byte-order mark is a character of the text, not something to skip.
        QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        text = QString(decode(QByteArrayView(clean.data(), static_cast<qsizetype>(clean.size())))).trimmed();
    } catch (...) {
        text.clear();
    }
    // A prefix test, so text after the word does no harm; the trimming above has removed the
    // newline and any leading white space.
    if (text.startsWith(QStringLiteral("activate")))
        emit activationRequested();
}

// The server is closed before the lock is given up, so that the next holder does not set up its
// socket while this one is still listening. Each step catches its own errors, so trouble with the
// server does not keep the lock from being released.
void SingleInstanceGuard::release()
{
    if (_server) {
        try {
            _server->close();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "Failed closing single-instance local server");
        }
        _server->deleteLater();
        // Clearing the pointer makes a second call skip this block and makes a late
        // _drain_connections return at once.
        _server = nullptr;
    }
    try {
        if (_lock)
            _lock->unlock();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Failed unlocking single-instance lock");
    }
}

}  // namespace bl
