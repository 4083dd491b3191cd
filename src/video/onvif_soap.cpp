/*
 * Sends SOAP requests over HTTP POST and turns each reply into a small tree of XML nodes. A call
 * is registered in calls_, posted by send(), judged by on_finished() and ended by complete(),
 * which is also where fail() leads. Membership in calls_ decides whether a call is still open, so
 * its callback runs at most once. The digest challenge and its request counter are shared by all
 * calls, so a challenge learned by one is used by the next. Authentication goes out twice where
 * possible: as a token in the envelope and, once challenged, as an HTTP digest header.
 */
#include "video/onvif_soap.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace bl::video {

// ---------------------------------------------------------------------------------------------
// Parsed replies

const XmlNode* XmlNode::child(QStringView local) const
{
    for (const XmlNode& c : children)
        if (c.name == local)
            return &c;
    return nullptr;
}

// The pointers refer into this node's own children and are valid only while the node lives
// unchanged.
std::vector<const XmlNode*> XmlNode::children_named(QStringView local) const
{
    std::vector<const XmlNode*> out;
    for (const XmlNode& c : children)
        if (c.name == local)
            out.push_back(&c);
    return out;
}

// Depth-first in document order, not counting the node itself. A match nested in an earlier child
// therefore wins over a later direct child.
const XmlNode* XmlNode::find(QStringView local) const
{
    for (const XmlNode& c : children) {
        if (c.name == local)
            return &c;
        if (const XmlNode* deeper = c.find(local))
            return deeper;
    }
    return nullptr;
}

// Builds the tree under an unnamed root whose child is the document element. Returns nothing on
// malformed, empty or refused input, with the reason in error if that is not null.
std::optional<XmlNode> parse_xml(const QByteArray& bytes, QString* error, int max_depth)
{
    constexpr int max_nodes = 100000;
    QXmlStreamReader reader(bytes);
    XmlNode root;
    // The path of open elements. The pointers stay valid because a node gains a new child only
    // while it is on top, when its earlier children have been popped; a growing vector then moves
    // no node the stack still points to.
    std::vector<XmlNode*> stack{&root};
    int nodes = 0;
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::optional<XmlNode>();
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        // Without a document type no entities can be declared, which rules out expansion of nested
        // entities. The predefined ones, such as amp and lt, still arrive as ordinary characters.
        case QXmlStreamReader::DTD: return fail(QStringLiteral("reply carries a document type declaration"));
        case QXmlStreamReader::EntityReference: return fail(QStringLiteral("reply uses an entity reference"));
        case QXmlStreamReader::StartElement: {
            // The stack starts with the root on it, so max_depth 3 accepts three nested elements
            // and refuses a fourth. The depth limit also bounds the recursion in find() and in
            // destroying the tree.
            if (static_cast<int>(stack.size()) > max_depth || ++nodes > max_nodes)
                return fail(QStringLiteral("reply is nested too deeply or too large"));
            XmlNode node;
            // The local name without its prefix, because prefixes are the sender's choice: s:Body
            // and env:Body both become Body.
            node.name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                node.attributes.insert(a.name().toString(), a.value().toString());
            stack.back()->children.push_back(std::move(node));
            stack.push_back(&stack.back()->children.back());
            break;
        }
        case QXmlStreamReader::EndElement:
            if (stack.size() > 1)
                stack.pop_back();
            break;
        // Text can arrive in several pieces, so it is appended. Whitespace between child elements
        // is collected too, which is why readers of text trim it.
        case QXmlStreamReader::Characters: stack.back()->text += reader.text(); break;
        default: break;
        }
    }
    // A syntax error also ends the loop, so it must be told apart from a normal end here, before
    // the tree is used.
    if (reader.hasError())
        return fail(QStringLiteral("invalid XML in reply: %1").arg(reader.errorString()));
    if (root.children.empty())
        return fail(QStringLiteral("empty reply"));
    return root;
}

// ---------------------------------------------------------------------------------------------
// Authentication

QByteArray username_token_digest(const QByteArray& nonce, const QString& created, const std::string& password)
{
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    sha1.addData(nonce);
    sha1.addData(created.toUtf8());
    sha1.addData(QByteArray::fromStdString(password));
    return sha1.result().toBase64();
}

namespace {

// key=value and key="quoted value" pairs after the scheme, separated by commas.
QHash<QByteArray, QByteArray> auth_params(const QByteArray& text)
{
    QHash<QByteArray, QByteArray> out;
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n) {
        while (i < n && (text[i] == ' ' || text[i] == ',' || text[i] == '\t'))
            ++i;
        int key_start = i;
        while (i < n && text[i] != '=' && text[i] != ',')
            ++i;
        const QByteArray key = text.mid(key_start, i - key_start).trimmed().toLower();
        // A word without a value is dropped. The index then stands on a comma or at the end, so
        // the outer loop still advances.
        if (i >= n || text[i] != '=') {
            continue;
        }
        ++i;
        QByteArray value;
        if (i < n && text[i] == '"') {
            ++i;
            while (i < n && text[i] != '"') {
                // A backslash makes the next character literal, so an escaped quote does not close
                // the value.
                if (text[i] == '\\' && i + 1 < n)
                    ++i;
                value += text[i];
                ++i;
            }
            ++i;
        } else {
            int v = i;
            while (i < n && text[i] != ',')
                ++i;
            value = text.mid(v, i - v).trimmed();
        }
        if (!key.isEmpty())
            out.insert(key, value);
    }
    return out;
}

// A header value may carry no control character: a CR or LF would end our header and start another.
bool has_control(const QByteArray& v)
{
    return std::any_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Backslash-escapes quotes and backslashes, the reverse of what auth_params() undoes.
QByteArray quoted(const QByteArray& v)
{
    QByteArray out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Picks the Digest challenge out of a header value, or returns nothing if there is none or it
// needs something not supported here. The caller can then go on to the next header.
std::optional<DigestChallenge> parse_digest_challenge(const QByteArray& header)
{
    // Several challenges may arrive folded into one value ("Basic realm=..., Digest realm=...").
    const QByteArray lower = header.toLower();
    qsizetype at = -1;
    // A hit counts only at the start or, blanks aside, after a comma or newline. The word inside
    // realm="my digest box" is preceded by other text and is skipped.
    for (qsizetype i = lower.indexOf("digest "); i >= 0; i = lower.indexOf("digest ", i + 1)) {
        const qsizetype j = i == 0 ? -1 : i - 1;
        qsizetype k = j;
        while (k >= 0 && (lower[k] == ' ' || lower[k] == '\t'))
            --k;
        if (j < 0 || k < 0 || lower[k] == ',' || lower[k] == '\n') {
            at = i;
            break;
        }
    }
    if (at < 0)
        return std::nullopt;
    QByteArray h = header.mid(at);
    // Further challenges on later lines are cut off, so their parameters cannot overwrite these.
    if (const qsizetype eol = h.indexOf('\n'); eol >= 0)
        h.truncate(eol);
    h = h.trimmed();
    // Skips the seven characters of the scheme name and its blank. A Basic challenge following on
    // the same line gives the key "basic realm", which does not collide with realm.
    const QHash<QByteArray, QByteArray> p = auth_params(h.mid(7));
    DigestChallenge c;
    c.realm = p.value("realm");
    c.nonce = p.value("nonce");
    c.opaque = p.value("opaque");
    c.algorithm = p.value("algorithm", "MD5").toUpper();
    c.stale = p.value("stale").toLower() == "true";
    if (c.nonce.isEmpty())
        return std::nullopt;
    // Every value here goes back into our Authorization header.
    if (has_control(c.realm) || has_control(c.nonce) || has_control(c.opaque) || has_control(c.algorithm))
        return std::nullopt;
    if (c.algorithm != "MD5" && c.algorithm != "MD5-SESS" && c.algorithm != "SHA-256" && c.algorithm != "SHA-256-SESS")
        return std::nullopt;
    // The server may offer a list such as "auth-int, auth"; only plain auth is supported. Without
    // the parameter qop stays empty, which selects the older response formula.
    if (p.contains("qop")) {
        bool auth = false;
        for (const QByteArray& q : p.value("qop").split(','))
            auth = auth || q.trimmed().toLower() == "auth";
        if (!auth)
            return std::nullopt;
        c.qop = "auth";
    }
    return c;
}

// Computes the Authorization value for one request. method and uri must be exactly those sent,
// since the server hashes its own view of them, and nonce_count must grow with each use of the
// same nonce.
QByteArray digest_authorization(const DigestChallenge& c, const std::string& username, const std::string& password,
                                const QByteArray& method, const QByteArray& uri, unsigned nonce_count,
                                const QByteArray& cnonce)
{
    const bool sha256 = c.algorithm.startsWith("SHA-256");
    auto H = [sha256](const QByteArray& data) {
        return QCryptographicHash::hash(data, sha256 ? QCryptographicHash::Sha256 : QCryptographicHash::Md5).toHex();
    };
    const QByteArray user = QByteArray::fromStdString(username);
    QByteArray ha1 = H(user + ':' + c.realm + ':' + QByteArray::fromStdString(password));
    // Session variants bind the credential hash to this nonce pair by hashing it once more.
    if (c.algorithm.endsWith("-SESS"))
        ha1 = H(ha1 + ':' + c.nonce + ':' + cnonce);
    const QByteArray ha2 = H(method + ':' + uri);
    // Eight hexadecimal digits, zero-padded: 1 becomes 00000001 and 10 becomes 0000000a. The same
    // text goes into the hash and the header.
    const QByteArray nc = QByteArray::number(nonce_count, 16).rightJustified(8, '0');
    const QByteArray response = c.qop.isEmpty()
                                    ? H(ha1 + ':' + c.nonce + ':' + ha2)
                                    : H(ha1 + ':' + c.nonce + ':' + nc + ':' + cnonce + ':' + c.qop + ':' + ha2);
    QByteArray out = "Digest username=" + quoted(user) + ", realm=" + quoted(c.realm) + ", nonce=" + quoted(c.nonce) +
                     ", uri=" + quoted(uri) + ", algorithm=" + c.algorithm + ", response=" + quoted(response);
    if (!c.opaque.isEmpty())
        out += ", opaque=" + quoted(c.opaque);
    if (!c.qop.isEmpty())
        out += ", qop=" + c.qop + ", nc=" + nc + ", cnonce=" + quoted(cnonce);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The client

struct OnvifSoapClient::Call {
    QUrl url;
    QString action;
    BodyWriter write_body;
    Callback done;
    QNetworkReply* reply = nullptr;
    QTimer* timer = nullptr;
    bool auth_retried = false;
};

OnvifSoapClient::OnvifSoapClient(std::string username, std::string password, int timeout_ms, qint64 max_reply_bytes,
                                 QObject* parent)
    : QObject(parent), username_(std::move(username)), password_(std::move(password)), timeout_ms_(timeout_ms),
      max_reply_bytes_(max_reply_bytes), manager_(new QNetworkAccessManager(this))
{
    // A redirect could carry the credentials to another host; it is refused instead.
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

OnvifSoapClient::~OnvifSoapClient() { abort_all(); }

// Writes the whole message around the caller's body. It runs for each attempt, so a retry carries
// a fresh nonce and time. Without a user name the security header is left out.
QByteArray OnvifSoapClient::envelope(const BodyWriter& write_body) const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    // Namespaces declared before the first element land on the Envelope, so the body writers can
    // use them by URI alone.
    w.writeNamespace(onvif_ns::soap, "s");
    w.writeNamespace(onvif_ns::device, "tds");
    w.writeNamespace(onvif_ns::media, "trt");
    w.writeNamespace(onvif_ns::ptz, "tptz");
    w.writeNamespace(onvif_ns::schema, "tt");
    w.writeStartElement(onvif_ns::soap, "Envelope");
    if (!username_.empty()) {
        QByteArray nonce(16, '\0');
        // Four 32-bit words fill the 16 bytes.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
        // The same string goes into the digest and the Created element; formatting the time twice
        // could give two values and a digest that does not match.
        const QString created = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        w.writeStartElement(onvif_ns::soap, "Header");
        w.writeNamespace(onvif_ns::wsse, "wsse");
        w.writeNamespace(onvif_ns::wsu, "wsu");
        w.writeStartElement(onvif_ns::wsse, "Security");
        w.writeAttribute(onvif_ns::soap, "mustUnderstand", "1");
        w.writeStartElement(onvif_ns::wsse, "UsernameToken");
        w.writeTextElement(onvif_ns::wsse, "Username", QString::fromStdString(username_));
        w.writeStartElement(onvif_ns::wsse, "Password");
        w.writeAttribute("Type", "http://docs.oasis-open.org/wss/2004/01/"
                                 "oasis-200401-wss-username-token-profile-1.0#PasswordDigest");
        w.writeCharacters(QString::fromLatin1(username_token_digest(nonce, created, password_)));
        w.writeEndElement();
        w.writeStartElement(onvif_ns::wsse, "Nonce");
        w.writeAttribute("EncodingType", "http://docs.oasis-open.org/wss/2004/01/"
                                         "oasis-200401-wss-soap-message-security-1.0#Base64Binary");
        w.writeCharacters(QString::fromLatin1(nonce.toBase64()));
        w.writeEndElement();
        w.writeTextElement(onvif_ns::wsu, "Created", created);
        w.writeEndElement();  // UsernameToken
        w.writeEndElement();  // Security
        w.writeEndElement();  // Header
    }
    w.writeStartElement(onvif_ns::soap, "Body");
    write_body(w);
    w.writeEndElement();  // Body
    w.writeEndElement();  // Envelope
    w.writeEndDocument();
    return out;
}

// The timer starts once here and is not restarted by an authentication retry, so timeout_ms_
// limits both attempts together. The call is registered before sending, because complete() ignores
// calls it does not find in calls_.
void OnvifSoapClient::call(const QUrl& url, const QString& action, BodyWriter write_body, Callback done)
{
    auto c = std::make_shared<Call>();
    c->url = url;
    c->action = action;
    c->write_body = std::move(write_body);
    c->done = std::move(done);
    c->timer = new QTimer(this);
    c->timer->setSingleShot(true);
    connect(c->timer, &QTimer::timeout, this,
            [this, c] { fail(c, QStringLiteral("Request timed out after %1 ms").arg(timeout_ms_)); });
    c->timer->start(timeout_ms_);
    calls_.push_back(c);
    send(c);
}

void OnvifSoapClient::send(const std::shared_ptr<Call>& c)
{
    QNetworkRequest request(c->url);
    request.setRawHeader("Content-Type", "application/soap+xml; charset=utf-8; action=\"" + c->action.toUtf8() + "\"");
    // Once a challenge is known, later requests answer it in advance and save the round trip of a
    // 401.
    if (digest_ && !username_.empty()) {
        // The values from the challenge were checked when it was parsed; the user name is checked
        // here, before it enters the same header.
        if (has_control(QByteArray::fromStdString(username_))) {
            // Failed from the event loop, as every completion is: never inside call().
            QTimer::singleShot(0, this,
                               [this, c] { fail(c, QStringLiteral("User name contains control characters")); });
            return;
        }
        QByteArray cnonce(8, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(cnonce.data()), 2);
        // The encoded path and query as they appear in the request line, for example
        // /onvif/ptz?x=1, since the digest covers this text.
        const QByteArray uri = c->url.path(QUrl::FullyEncoded).toUtf8() +
                               (c->url.hasQuery() ? "?" + c->url.query(QUrl::FullyEncoded).toUtf8() : QByteArray());
        // The counter is raised before use, so the first request on a new nonce sends 1.
        request.setRawHeader("Authorization", digest_authorization(*digest_, username_, password_, "POST", uri,
                                                                   ++nonce_count_, cnonce.toHex()));
    }
    QNetworkReply* reply = manager_->post(request, envelope(c->write_body));
    c->reply = reply;
    // Nothing is read before the reply finishes, so bytesAvailable() is the whole body received so
    // far. A declared length over the limit ends the call before the body arrives; a reply of
    // exactly the limit passes.
    auto over_cap = [this, c, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((length.isValid() && length.toLongLong() > max_reply_bytes_) || reply->bytesAvailable() > max_reply_bytes_)
            fail(c, QStringLiteral("Reply larger than %1 bytes refused").arg(max_reply_bytes_));
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, over_cap);
    connect(reply, &QNetworkReply::readyRead, this, over_cap);
    connect(reply, &QNetworkReply::finished, this, [this, c] { on_finished(c); });
}

// Judges a finished reply in a fixed order: size, authentication, transport errors, redirects,
// then the SOAP content. The content is examined before a general HTTP error is reported, because
// a fault in the body says more than the status.
void OnvifSoapClient::on_finished(const std::shared_ptr<Call>& c)
{
    QNetworkReply* reply = c->reply;
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->bytesAvailable() > max_reply_bytes_) {
        fail(c, QStringLiteral("Reply larger than %1 bytes refused").arg(max_reply_bytes_));
        return;
    }
    if (status == 401) {
        // One retry per call, so a wrong password ends in an error and not in a loop. A call that
        // used an outdated nonce from an earlier challenge also gets its retry here.
        if (!c->auth_retried && !username_.empty()) {
            // A server may send several of these headers; those without a usable Digest challenge
            // are passed over.
            for (const auto& [name, value] : reply->rawHeaderPairs()) {
                if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) != 0)
                    continue;
                if (auto challenge = parse_digest_challenge(value)) {
                    // Replaces the shared challenge, and the counter restarts because it belongs
                    // to the nonce.
                    digest_ = challenge;
                    nonce_count_ = 0;
                    c->auth_retried = true;
                    // The old reply is detached before the new attempt. It is deleted later and
                    // not at once, as this code runs inside its finished signal.
                    reply->disconnect(this);
                    reply->deleteLater();
                    c->reply = nullptr;
                    send(c);
                    return;
                }
            }
        }
        fail(c, QStringLiteral("401 Unauthorized"));
        return;
    }
    // Status 0 means that no HTTP response came, so only the transport error can explain the
    // failure. Replies with an HTTP error status go on to have their body examined.
    if (status == 0 && reply->error() != QNetworkReply::NoError) {
        QString text;
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError: text = QStringLiteral("Connection refused"); break;
        case QNetworkReply::HostNotFoundError: text = QStringLiteral("Host not found"); break;
        case QNetworkReply::RemoteHostClosedError: text = QStringLiteral("Connection closed by the camera"); break;
        case QNetworkReply::TimeoutError: text = QStringLiteral("Connection timed out"); break;
        default: text = reply->errorString();
        }
        fail(c, text);
        return;
    }
    if (status >= 300 && status < 400) {
        fail(c, QStringLiteral("HTTP %1 redirect refused").arg(status));
        return;
    }
    const QByteArray bytes = reply->readAll();
    const QString http_text = QStringLiteral("HTTP %1 %2")
                                  .arg(status)
                                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                                  .trimmed();
    QString parse_error;
    const std::optional<XmlNode> doc = parse_xml(bytes, &parse_error);
    const XmlNode* envelope = doc ? doc->child(u"Envelope") : nullptr;
    const XmlNode* body = envelope ? envelope->child(u"Body") : nullptr;
    // An unusable body is blamed on the HTTP status if that is an error, such as "HTTP 404 Not
    // Found", and otherwise on the XML or the absent SOAP body.
    if (!body || body->children.empty()) {
        if (status >= 400)
            fail(c, http_text);
        else
            fail(c, QStringLiteral("Invalid SOAP reply: %1").arg(doc ? QStringLiteral("no SOAP body") : parse_error));
        return;
    }
    const XmlNode& first = body->children.front();
    if (first.name == u"Fault") {
        QString reason;
        // SOAP 1.2 puts the reason in Reason/Text and SOAP 1.1 in faultstring; the second is tried
        // only when the first gives nothing.
        if (const XmlNode* r = first.child(u"Reason"))
            if (const XmlNode* t = r->child(u"Text"))
                reason = t->text.trimmed();
        if (reason.isEmpty())
            if (const XmlNode* fs = first.child(u"faultstring"))
                reason = fs->text.trimmed();
        QString code;
        // The outermost Subcode comes first in document order, so its value is used. The message
        // then reads like "SOAP fault: No such token (ter:NoToken)".
        if (const XmlNode* sub = first.find(u"Subcode"))
            if (const XmlNode* v = sub->child(u"Value"))
                code = v->text.trimmed();
        QString text = QStringLiteral("SOAP fault");
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        if (!code.isEmpty())
            text += QStringLiteral(" (%1)").arg(code);
        fail(c, text);
        return;
    }
    // An error status fails the call even when the body is well-formed SOAP without a fault.
    if (status >= 400) {
        fail(c, http_text);
        return;
    }
    Result result;
    result.ok = true;
    // Callers get the operation's response element itself, not the Body around it.
    result.body = first;
    complete(c, std::move(result));
}

void OnvifSoapClient::fail(const std::shared_ptr<Call>& c, const QString& error)
{
    Result result;
    result.error = error;
    complete(c, std::move(result));
}

// The single way a call ends with its callback. A late second ending, such as a timeout after an
// oversized reply, finds the call gone from calls_ and does nothing.
void OnvifSoapClient::complete(const std::shared_ptr<Call>& c, Result result)
{
    const auto it = std::find(calls_.begin(), calls_.end(), c);
    if (it == calls_.end())
        return;
    calls_.erase(it);
    if (c->timer) {
        c->timer->stop();
        // Deleted later, because the timer's own timeout signal may be what led here.
        c->timer->deleteLater();
        c->timer = nullptr;
    }
    if (QNetworkReply* reply = c->reply) {
        c->reply = nullptr;
        // Disconnecting must precede the abort, which emits finished and would otherwise re-enter
        // on_finished().
        reply->disconnect(this);
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    // The callback runs last, when the call is fully detached, so it may start further calls or
    // abort the rest. Moving it out also releases what it captured once it returns.
    Callback done = std::move(c->done);
    if (done)
        done(result);
}

// Ends all open calls without running their callbacks. Swapping the list out first leaves calls_
// empty, so a stray completion finds nothing.
void OnvifSoapClient::abort_all()
{
    std::vector<std::shared_ptr<Call>> calls;
    calls.swap(calls_);
    for (const auto& c : calls) {
        if (c->timer) {
            c->timer->stop();
            delete c->timer;
            c->timer = nullptr;
        }
        if (QNetworkReply* reply = c->reply) {
            c->reply = nullptr;
            // Detached before the abort so that its finished signal reaches no handler here.
            reply->disconnect(this);
            reply->abort();
            delete reply;
        }
        // Clearing the callback frees its captures even if something still holds the call.
        c->done = nullptr;
    }
}

}  // namespace bl::video
