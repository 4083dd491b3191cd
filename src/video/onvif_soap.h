#pragma once

// The small SOAP client the ONVIF backend talks through: one POST per call on a
// QNetworkAccessManager of the calling thread, a WS-Security UsernameToken (password digest) in
// every envelope when a user name is set, HTTP Digest when the device asks for it, a deadline on
// every call, a cap on the reply size, and replies read without DTDs or entity expansion.
// Completions run on the client's thread through its event loop; no call waits.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QXmlStreamWriter;

namespace bl::video {

// One element of a parsed reply, by local name (namespaces are not told apart: ONVIF names do not
// clash across its schemas).
struct XmlNode {
    QString name;
    QHash<QString, QString> attributes;
    QString text;
    std::vector<XmlNode> children;

    const XmlNode* child(QStringView local) const;
    std::vector<const XmlNode*> children_named(QStringView local) const;
    // The first element of that name at any depth below this one (this one excluded).
    const XmlNode* find(QStringView local) const;
    QString attribute(const QString& local) const { return attributes.value(local); }
};

// Parses a reply: no DTD, no entity other than the predefined ones, at most `max_depth` levels.
// On failure gives nothing and sets `error`.
std::optional<XmlNode> parse_xml(const QByteArray& bytes, QString* error, int max_depth = 64);

namespace onvif_ns {
inline constexpr const char* soap = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr const char* device = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr const char* media = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr const char* ptz = "http://www.onvif.org/ver20/ptz/wsdl";
inline constexpr const char* schema = "http://www.onvif.org/ver10/schema";
inline constexpr const char* wsse = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr const char* wsu = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
}  // namespace onvif_ns

// Base64(SHA-1(nonce + created + password)), the UsernameToken password digest.
QByteArray username_token_digest(const QByteArray& nonce, const QString& created, const std::string& password);

// An HTTP Digest challenge from a WWW-Authenticate header, and the Authorization value answering it.
struct DigestChallenge {
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;
    QByteArray algorithm;  // "MD5" (default), "MD5-sess", "SHA-256", "SHA-256-sess"
    QByteArray qop;        // "auth" or empty
    bool stale = false;
};
// The Digest challenge among the header's values; nothing when there is none we can answer.
std::optional<DigestChallenge> parse_digest_challenge(const QByteArray& header);
QByteArray digest_authorization(const DigestChallenge& challenge, const std::string& username,
                                const std::string& password, const QByteArray& method, const QByteArray& uri,
                                unsigned nonce_count, const QByteArray& cnonce);

class OnvifSoapClient : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        // The transport's or the device's error text when not ok.
        QString error;
        // The SOAP Body's first element when ok.
        XmlNode body;
    };
    using Callback = std::function<void(const Result&)>;
    using BodyWriter = std::function<void(QXmlStreamWriter&)>;

    OnvifSoapClient(std::string username, std::string password, int timeout_ms, qint64 max_reply_bytes,
                    QObject* parent = nullptr);
    ~OnvifSoapClient() override;

    // Posts one SOAP 1.2 request; `write_body` writes the Body's content with the onvif_ns
    // prefixes s, tds, trt, tptz and tt declared. `done` runs later, once, unless aborted.
    void call(const QUrl& url, const QString& action, BodyWriter write_body, Callback done);
    // Drops every call in flight; their completions never run.
    void abort_all();

private:
    struct Call;
    void send(const std::shared_ptr<Call>& call);
    void on_finished(const std::shared_ptr<Call>& call);
    void fail(const std::shared_ptr<Call>& call, const QString& error);
    void complete(const std::shared_ptr<Call>& call, Result result);
    QByteArray envelope(const BodyWriter& write_body) const;

    std::string username_;
    std::string password_;
    int timeout_ms_;
    qint64 max_reply_bytes_;
    QNetworkAccessManager* manager_;
    std::vector<std::shared_ptr<Call>> calls_;
    std::optional<DigestChallenge> digest_;
    unsigned nonce_count_ = 0;
};

}  // namespace bl::video
