/*
 * Serves canned answers over TLS on a loopback port and counts the requests for each path. The
 * constructor makes the certificate, loads it and starts listening; a failure on the way leaves
 * ok() false, so a test checks ok() before it uses url() or tls(). Answers are registered per path
 * and looked up when a request has arrived, so they can be added or replaced while the server
 * runs. Connections are handled by signals, so the event loop has to run for anything to be
 * served.
 */
#pragma once

// A local HTTPS server for the update manifest: a self-signed certificate for 127.0.0.1 made with
// the openssl command line into a temporary folder, and an answer per request path. The client
// side trusts that certificate through tls() only. Loopback only; GUI thread.

#include "support/test_env.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace bl::test {

// A plain aggregate: the factories below fill the fields by position, so a change in the order of
// the fields has to be carried into each of them.
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray location;  // a redirect target
    bool stall = false;   // read the request, never answer

    static HttpAnswer body_of(int status, QByteArray body) { return {status, std::move(body), {}, false}; }
    static HttpAnswer redirect_to(const std::string& target)
    {
        return {302, {}, QByteArray::fromStdString(target), false};
    }
    static HttpAnswer stalled() { return {200, {}, {}, true}; }
};

class ManifestServer {
public:
    ManifestServer()
    {
        const QString cert = QString::fromStdString((dir_ / "cert.pem").string());
        const QString key = QString::fromStdString((dir_ / "key.pem").string());
        QProcess openssl;
        // The key type must agree with QSsl::Ec where the key is loaded. -nodes leaves the key
        // without a passphrase, so it can be read back unattended, and the alternative name lets a
        // client match the address it dialled.
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                       "subjectAltName=IP:127.0.0.1"});
        // waitForFinished() is also false when the program could not be started, so a machine
        // without openssl ends here with ok() false.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
            return;
        QFile cf(cert), kf(key);
        if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly))
            return;
        certificate_ = QSslCertificate(cf.readAll(), QSsl::Pem);
        const QSslKey private_key(kf.readAll(), QSsl::Ec, QSsl::Pem);
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(certificate_);
        conf.setPrivateKey(private_key);
        // On the server side this means that no certificate is asked of the client; it does not
        // touch the client's own check of the server.
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(conf);
        // Raised once a connection is ready to be taken. QSslServer queues a socket only after its
        // handshake, so a client that rejects the certificate never reaches _accept() and is not
        // counted.
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] { _accept(); });
        // Port 0 lets the system choose a free port, so servers running side by side do not
        // collide; port() and url() mean something only after this has succeeded.
        ok_ = !certificate_.isNull() && !private_key.isNull() && server_.listen(QHostAddress::LocalHost, 0);
    }

    bool ok() const { return ok_; }
    std::string port() const { return std::to_string(server_.serverPort()); }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + port() + path; }
    // The client side's trust: this certificate and nothing else.
    QSslConfiguration tls() const
    {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates({certificate_});
        return conf;
    }
    // Replaces an earlier answer for the same path. A path without an answer gets a 404.
    void answer(const std::string& path, HttpAnswer a) { answers_[path] = std::move(a); }
    // Looks up without inserting, so a path that was never requested gives 0.
    int requests(const std::string& path) const
    {
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    // Drains the whole queue, as one signal may stand for several waiting connections.
    void _accept()
    {
        while (QTcpSocket* raw = server_.nextPendingConnection()) {
            // The queue is typed for QTcpSocket, but QSslServer puts QSslSocket objects in it.
            auto* socket = static_cast<QSslSocket*>(raw);
            // One buffer for each connection, kept alive by the lambda that captures it and
            // released with the socket's connections.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                buffer->append(socket->readAll());
                // A request can arrive in pieces, so nothing is answered before the blank line
                // that ends the headers.
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // "GET /m HTTP/1.1" splits into three parts and the path is the second; a line
                // without a space gives an empty path.
                const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
                const std::string path = line.size() > 1 ? line[1].toStdString() : std::string();
                buffer->clear();
                // Counted before the answer is chosen, so stalled and unknown paths count as well.
                ++counts_[path];
                auto it = answers_.find(path);
                const HttpAnswer a = it == answers_.end() ? HttpAnswer::body_of(404, "missing") : it->second;
                // The socket stays open with nothing written, which leaves it to the client to
                // time out.
                if (a.stall)
                    return;
                QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\n";
                if (!a.location.isEmpty())
                    out += "Location: " + a.location + "\r\n";
                out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(a.body.size()) +
                       "\r\nConnection: close\r\n\r\n" + a.body;
                socket->write(out);
                // Closes only after the pending bytes are written; the disconnected signal then
                // deletes the socket.
                socket->disconnectFromHost();
            });
        }
    }

    TempDir dir_;
    QSslServer server_;
    QSslCertificate certificate_;
    std::map<std::string, HttpAnswer> answers_;
    std::map<std::string, int> counts_;
    bool ok_ = false;
};

// Stands in for the desktop's browser: QDesktopServices::setUrlHandler(scheme, &catcher, "open").
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by its name, the "open" given to setUrlHandler(), so it must stay an invokable slot
    // of that name.
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace bl::test
