/*
 * Bytes from an accepted socket collect in a buffer of that socket until a whole request has
 * arrived; on_ready() then cuts it off and passes it to handle(). There the envelope is parsed,
 * the request is recorded, and a chain of checks runs, in which the first that applies decides the
 * reply. Recording comes before the checks, so refused and unanswered requests show up in the
 * counts too. The public fields are read afresh for each request, so a test can change them
 * between calls. listen() has to succeed before port() gives a usable number.
 */
#pragma once

// A fake ONVIF camera of our own: an HTTP responder on 127.0.0.1 that answers the device, media
// and PTZ calls the backend makes, checks the WS-Security password digest (and HTTP Digest when
// asked to), records every request it gets, and can answer 401, hang, send an oversized reply or
// a SOAP fault. Lives on the thread that creates it; the test's event loop drives it.

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QXmlStreamReader>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace bl::test {

// Names are stored without their namespace prefix, and text holds the element's own characters,
// not those of its children.
struct FakeElement {
    QString name;
    QHash<QString, QString> attributes;
    QString text;
};

struct FakeRequest {
    QString path;
    // A header sent twice keeps its last value, because insert() overwrites.
    QHash<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
    // Stays empty when the body is empty or is not XML, and such a request matches none of the
    // operation names.
    QString operation;                  // the Body's first element
    std::vector<FakeElement> elements;  // every element of the envelope, in document order
    bool has_security = false;
    bool security_ok = false;

    // Returns the first match in document order, wherever it is nested. The pointer leads into
    // elements, so it lasts only as long as this request does.
    const FakeElement* element(const QString& name) const
    {
        for (const FakeElement& e : elements)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    // An absent element and an empty one both give an empty string; use element() where the
    // difference matters.
    QString text(const QString& name) const
    {
        const FakeElement* e = element(name);
        return e ? e->text : QString();
    }
};

// has_ptz decides whether GetProfiles writes a PTZConfiguration into the profile.
struct FakeProfile {
    QString token;
    bool has_ptz = true;
};

// The token is sent exactly as stored, blanks included, while lookups compare it trimmed. That
// leaves the trimming for the client to do.
struct FakePreset {
    QString token;
    QString name;
};

// The signals are connected to lambdas with this as context, so the class works from a plain
// header without Q_OBJECT.
class FakeOnvifDevice : public QObject {
public:
    FakeOnvifDevice(QString user = QStringLiteral("admin"), QString password = QStringLiteral("s3cret pass"))
        : user_(std::move(user)), password_(std::move(password))
    {
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is drained until
            // it gives null.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { on_ready(s); });
                QObject::connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    buffers_.erase(s);
                    seen_.erase(s);
                    // The socket is still emitting its own signal here, so it may only be deleted
                    // later, from the event loop.
                    s->deleteLater();
                });
            }
        });
    }

    ~FakeOnvifDevice() override
    {
        // The sockets go before the state their handlers touch.
        for (QTcpSocket* s : server_.findChildren<QTcpSocket*>()) {
            // Deleting an open socket can emit disconnected, whose handler erases from buffers_
            // and seen_. Left to the members' own destruction, both would be gone before server_
            // deletes its child sockets.
            s->disconnect(this);
            delete s;
        }
    }

    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    bool listen() { return server_.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0); }
    quint16 port() const { return server_.serverPort(); }
    // Stops accepting new connections; sockets already accepted stay open.
    void close() { server_.close(); }

    // What the device answers.
    QString xaddr_authority;  // host:port written into service addresses; empty: our own
    // The profile without PTZ comes first, so a client that simply takes the first one ends up
    // with the wrong token.
    std::vector<FakeProfile> profiles{{QStringLiteral("prof_a"), false}, {QStringLiteral("prof_ptz"), true}};
    // A plain preset, one with a padded token and no name, and one whose token is blank once
    // trimmed.
    std::vector<FakePreset> presets{{QStringLiteral("1"), QStringLiteral("Stage left")},
                                    {QStringLiteral(" 2 "), QStringLiteral("")},
                                    {QStringLiteral("  "), QStringLiteral("Blank token")}};
    // Checked after unauthorized_always and before the WS-Security digest, so a wrong password
    // then gives a 401 and not a SOAP fault.
    bool require_http_digest = false;
    QByteArray digest_challenge;       // sent in place of our own Digest challenge when set
    bool unauthorized_always = false;  // 401 without a challenge
    bool set_preset_returns_token = true;
    // The sets below hold operation names without prefix, such as GetProfiles, and take effect
    // only once the request has passed the authentication checks.
    std::set<QString> hang_on;       // operations never answered
    std::set<QString> oversized_on;  // operations answered with far too much
    std::set<QString> fault_on;      // operations answered with a SOAP fault
    std::set<QString> redirect_on;   // operations answered with a redirect to another host

    // In the order in which requests were completely received; grows until a test clears it.
    std::vector<FakeRequest> requests;

    int count(const QString& operation) const
    {
        int n = 0;
        for (const FakeRequest& r : requests)
            n += r.operation == operation ? 1 : 0;
        return n;
    }
    // Gives copies, so the result survives requests.clear().
    std::vector<FakeRequest> of(const QString& operation) const
    {
        std::vector<FakeRequest> out;
        for (const FakeRequest& r : requests)
            if (r.operation == operation)
                out.push_back(r);
        return out;
    }
    // A connection counts from its first bytes, so one that is opened and never used is not
    // included.
    int connections_seen() const { return connections_; }
    // Connections that sent a request and are still open.
    int open_connections() const { return static_cast<int>(seen_.size()); }

private:
    // Runs whenever bytes arrive, which may be part of a request or several at once. The loop
    // serves the complete ones and leaves the rest in the buffer for the next call.
    void on_ready(QTcpSocket* s)
    {
        QByteArray& buf = buffers_[s];
        // The buffer is empty again after each fully consumed request, so seen_ is what keeps a
        // reused connection from being counted twice.
        if (buf.isEmpty() && !seen_.count(s)) {
            seen_.insert(s);
            ++connections_;
        }
        buf += s->readAll();
        for (;;) {
            const qsizetype head_end = buf.indexOf("\r\n\r\n");
            if (head_end < 0)
                return;
            // Splitting at the line feed leaves a carriage return on the end of a line, which
            // trimmed() takes off below.
            const QList<QByteArray> lines = buf.left(head_end).split('\n');
            FakeRequest r;
            // "POST /onvif/ptz_service HTTP/1.1" gives the path as word 1; value() yields an empty
            // path for a malformed line instead of reading out of range.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.path = QString::fromUtf8(first.value(1));
            for (int i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing or unreadable length becomes 0, and the request is taken to have no body.
            const int length = r.headers.value("content-length").toInt();
            // With the head ending at 300 and a length of 500, 804 bytes are needed. Until then
            // the buffer stays untouched and the head is parsed again on the next call.
            if (buf.size() < head_end + 4 + length)
                return;
            r.body = buf.mid(head_end + 4, length);
            // Exactly one request is removed, so that the next round starts at the first byte of
            // the following one.
            buf.remove(0, head_end + 4 + length);
            handle(s, std::move(r));
        }
    }

    // One pass over the XML fills elements and operation; the password digest is then worked out
    // from what was collected. Malformed XML ends the pass early and keeps what came before the
    // error.
    void parse_body(FakeRequest& r) const
    {
        QXmlStreamReader x(r.body);
        // A stack of indices into elements, innermost last. Pointers would dangle when push_back()
        // reallocates the vector.
        std::vector<int> open;
        bool in_body = false;
        while (!x.atEnd()) {
            const auto t = x.readNext();
            if (t == QXmlStreamReader::StartElement) {
                FakeElement e;
                e.name = x.name().toString();
                for (const auto& a : x.attributes())
                    e.attributes.insert(a.name().toString(), a.value().toString());
                // This test stands before the one for Body; the other way round, Body itself would
                // be taken for the operation.
                if (in_body && r.operation.isEmpty())
                    r.operation = e.name;
                if (e.name == u"Body")
                    in_body = true;
                r.elements.push_back(e);
                open.push_back(static_cast<int>(r.elements.size()) - 1);
            } else if (t == QXmlStreamReader::Characters && !open.empty()) {
                // The reader may deliver one text in several pieces, hence the appending.
                r.elements[static_cast<std::size_t>(open.back())].text += x.text();
            } else if (t == QXmlStreamReader::EndElement && !open.empty()) {
                open.pop_back();
            }
        }
        const QString username = r.text(QStringLiteral("Username"));
        const QString digest = r.text(QStringLiteral("Password"));
        const QByteArray nonce = QByteArray::fromBase64(r.text(QStringLiteral("Nonce")).toLatin1());
        const QString created = r.text(QStringLiteral("Created"));
        r.has_security = r.element(QStringLiteral("Security")) != nullptr;
        const FakeElement* pw = r.element(QStringLiteral("Password"));
        // A password sent as plain text has another Type and fails here, even if it is the right
        // one.
        const bool digest_type = pw && pw->attributes.value(QStringLiteral("Type")).endsWith(u"#PasswordDigest");
        QCryptographicHash sha1(QCryptographicHash::Sha1);
        // The digest is SHA-1 over nonce, creation time and password, in this order. The nonce
        // goes in as the decoded bytes, not as its Base64 text.
        sha1.addData(nonce);
        sha1.addData(created.toUtf8());
        sha1.addData(password_.toUtf8());
        // The nonce must decode to at least 16 bytes, which takes 24 Base64 characters.
        r.security_ok = r.has_security && digest_type && username == user_ && nonce.size() >= 16 &&
                        !created.isEmpty() && sha1.result().toBase64() == digest.toLatin1();
    }

    // Recomputes the response from the header's parameters and our own credentials, and compares
    // the two.
    bool http_digest_ok(const FakeRequest& r) const
    {
        const QByteArray h = r.headers.value("authorization");
        if (!h.startsWith("Digest "))
            return false;
        QHash<QString, QString> p;
        // Group 2 catches a quoted value, which may contain commas, and group 3 a bare one such as
        // nc=00000001.
        static const QRegularExpression re(QStringLiteral("(\\w+)=(?:\"([^\"]*)\"|([^,\\s]*))"));
        auto it = re.globalMatch(QString::fromUtf8(h.mid(7)));
        while (it.hasNext()) {
            const auto m = it.next();
            p.insert(m.captured(1), m.captured(2).isEmpty() ? m.captured(3) : m.captured(2));
        }
        auto md5 = [](const QString& s) {
            return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
        };
        // The nonce has to be our own, so an answer to a digest_challenge with another nonce fails
        // here.
        if (p.value("nonce") != nonce_ || p.value("uri") != r.path || p.value("username") != user_)
            return false;
        const QString ha1 = md5(user_ + ":" + realm_ + ":" + password_);
        // The method is fixed to POST and is not taken from the request line.
        const QString ha2 = md5("POST:" + r.path);
        const QString expected =
            md5(ha1 + ":" + nonce_ + ":" + p.value("nc") + ":" + p.value("cnonce") + ":auth:" + ha2);
        return p.value("qop") == u"auth" && p.value("response") == expected;
    }

    // The body is inserted as it is, so it must be well-formed and use only the prefixes declared
    // here.
    static QByteArray envelope(const QByteArray& body)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
               "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
               "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" "
               "xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
               "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body>" +
               body + "</env:Body></env:Envelope>";
    }

    // The connection stays open after a reply, so Content-Length is what tells the client where
    // the body ends. Each line in extra_headers must bring its own line end.
    static void reply(QTcpSocket* s, int status, const QByteArray& reason, const QByteArray& body,
                      const QByteArray& extra_headers = {})
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
        out += "Content-Type: application/soap+xml; charset=utf-8\r\n";
        out += extra_headers;
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
        out += body;
        s->write(out);
    }

    // Builds only the envelope; the caller picks the HTTP status that goes with it.
    static QByteArray fault(const QByteArray& subcode, const QByteArray& reason)
    {
        return envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>" + subcode +
                        "</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">" + reason +
                        "</env:Text></env:Reason></env:Fault>");
    }

    void handle(QTcpSocket* s, FakeRequest r)
    {
        // Parsing first means that the recorded copy already carries operation and security_ok.
        parse_body(r);
        requests.push_back(r);
        const QString op = r.operation;
        if (unauthorized_always)
            return reply(s, 401, "Unauthorized", "");
        // Basic is offered ahead of Digest, so a client that takes the first scheme it is offered
        // gives itself away in its recorded Authorization header.
        if (require_http_digest && !http_digest_ok(r))
            return reply(s, 401, "Unauthorized", "",
                         "WWW-Authenticate: Basic realm=\"" + realm_.toUtf8() +
                             "\"\r\n"
                             "WWW-Authenticate: " +
                             (digest_challenge.isEmpty()
                                  ? "Digest realm=\"" + realm_.toUtf8() + "\", qop=\"auth\", nonce=\"" +
                                        nonce_.toUtf8() + "\", opaque=\"0pq\", algorithm=MD5"
                                  : digest_challenge) +
                             "\r\n");
        if (!r.security_ok)
            return reply(s, 400, "Bad Request", fault("ter:NotAuthorized", "Sender not Authorized"));
        // Nothing is written and the socket stays open, so only the client's own timeout ends the
        // wait.
        if (hang_on.count(op))
            return;
        // 4 MiB of blanks, eight times the 524288 bytes at which the backend is expected to give
        // up.
        if (oversized_on.count(op))
            return reply(s, 200, "OK", envelope(QByteArray(4 * 1024 * 1024, ' ')));
        // A 307 asks for the same method and body again, so a client that followed it would post
        // its signed envelope to the other host.
        if (redirect_on.count(op))
            return reply(s, 307, "Temporary Redirect", "", "Location: http://203.0.113.9/onvif/device_service\r\n");
        if (fault_on.count(op))
            return reply(s, 500, "Internal Server Error", fault("ter:InvalidArgVal", "Device busy"));
        const QByteArray authority =
            (xaddr_authority.isEmpty() ? QStringLiteral("127.0.0.1:%1").arg(port()) : xaddr_authority).toUtf8();
        // Whatever is not one of the two named operations belongs to the PTZ path. A client that
        // ignores the service addresses from GetCapabilities ends in the 404 below.
        const QString expected_path = op == u"GetCapabilities" ? QStringLiteral("/onvif/device_service")
                                      : op == u"GetProfiles"   ? QStringLiteral("/onvif/media_service")
                                                               : QStringLiteral("/onvif/ptz_service");
        if (r.path != expected_path)
            return reply(s, 404, "Not Found", "");
        QByteArray body;
        if (op == u"GetCapabilities") {
            body = "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>http://" + authority +
                   "/onvif/device_service</tt:XAddr></tt:Device><tt:Media><tt:XAddr>http://" + authority +
                   "/onvif/media_service</tt:XAddr></tt:Media><tt:PTZ><tt:XAddr>http://" + authority +
                   "/onvif/ptz_service</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>";
        } else if (op == u"GetProfiles") {
            body = "<trt:GetProfilesResponse>";
            for (const FakeProfile& p : profiles) {
                body += "<trt:Profiles token=\"" + p.token.toUtf8() + "\" fixed=\"true\"><tt:Name>n</tt:Name>";
                if (p.has_ptz)
                    body += "<tt:PTZConfiguration token=\"ptzcfg\"><tt:Name>p</tt:Name></tt:PTZConfiguration>";
                body += "</trt:Profiles>";
            }
            body += "</trt:GetProfilesResponse>";
        } else if (op == u"ContinuousMove") {
            body = "<tptz:ContinuousMoveResponse/>";
        } else if (op == u"Stop") {
            body = "<tptz:StopResponse/>";
        } else if (op == u"GetPresets") {
            body = "<tptz:GetPresetsResponse>";
            for (const FakePreset& p : presets)
                body += "<tptz:Preset token=\"" + p.token.toUtf8() + "\"><tt:Name>" + p.name.toUtf8() +
                        "</tt:Name></tptz:Preset>";
            body += "</tptz:GetPresetsResponse>";
        } else if (op == u"GotoPreset") {
            const QString token = r.text(QStringLiteral("PresetToken"));
            bool known = false;
            // The stored token is trimmed but the requested one is not: "2" finds the preset " 2
            // ", while " 1 " finds nothing.
            for (const FakePreset& p : presets)
                known = known || p.token.trimmed() == token;
            if (!known)
                return reply(s, 500, "Internal Server Error", fault("ter:NoToken", "No such preset"));
            body = "<tptz:GotoPresetResponse/>";
        } else if (op == u"SetPreset") {
            QString token = r.text(QStringLiteral("PresetToken"));
            const QString name = r.text(QStringLiteral("PresetName"));
            if (token.isEmpty()) {
                // New tokens run p1, p2 and so on for the life of this device.
                token = QStringLiteral("p%1").arg(++next_token_);
                presets.push_back({token, name});
            } else {
                // A given token renames the preset that has it, and the token stays the same.
                for (FakePreset& p : presets)
                    if (p.token.trimmed() == token)
                        p.name = name;
            }
            body = set_preset_returns_token ? "<tptz:SetPresetResponse><tptz:PresetToken>" + token.toUtf8() +
                                                  "</tptz:PresetToken></tptz:SetPresetResponse>"
                                            : QByteArray("<tptz:SetPresetResponse/>");
        } else {
            return reply(s, 500, "Internal Server Error", fault("ter:ActionNotSupported", "Unknown action"));
        }
        reply(s, 200, "OK", envelope(body));
    }

    QString user_;
    QString password_;
    QString realm_ = QStringLiteral("fakecam");
    // The nonce never changes, so one challenge is enough for a client to sign its later requests
    // as well.
    QString nonce_ = QStringLiteral("n0nce42");
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
    std::set<QTcpSocket*> seen_;
    int connections_ = 0;
    int next_token_ = 0;
};

}  // namespace bl::test
