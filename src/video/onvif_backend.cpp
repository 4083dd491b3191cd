/*
 * Drives a PTZ camera through SOAP requests to its ONVIF services. connect() chains two requests,
 * capabilities and then media profiles, and stores the service addresses and profile token only
 * when both succeed. Each later request first passes ensure_connected(), copies the profile token
 * into its body writer and maps the client's result to the caller's completion. Failures reach the
 * completion as an exception_ptr instead of being thrown. Checks made before a request call the
 * completion directly, inside the method; network results arrive later through the SOAP client.
 */
#include "video/onvif_backend.h"

#include "core/loose.h"
#include "video/onvif_soap.h"

#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace bl::video {

namespace {

// The operation name is appended to these prefixes to form the SOAP action, so the trailing slash
// must stay.
const QString device_action = QStringLiteral("http://www.onvif.org/ver10/device/wsdl/");
const QString media_action = QStringLiteral("http://www.onvif.org/ver10/media/wsdl/");
const QString ptz_action = QStringLiteral("http://www.onvif.org/ver20/ptz/wsdl/");

std::exception_ptr error(const std::string& message) { return std::make_exception_ptr(PtzBackendError(message)); }

// Passes the client's text twice: with the prefix for display, as in "ONVIF move failed:
// Connection refused", and bare as the second argument.
std::exception_ptr wrapped(const char* prefix, const QString& client_error)
{
    return std::make_exception_ptr(PtzBackendError(prefix + client_error.toStdString(), client_error.toStdString()));
}

std::string trimmed(const QString& s) { return loose::strip_copy(s.toStdString()); }

// Locale-independent text with up to ten significant digits and no trailing zeros: 0.5 gives "0.5"
// and 1.0 gives "1".
QString number(double v) { return QString::number(v, 'g', 10); }

}  // namespace

OnvifBackend::OnvifBackend(const std::string& host, int port, std::string username, std::string password,
                           OnvifOptions options)
    : host_(loose::strip_copy(host)), port_(port), username_(std::move(username)), password_(std::move(password)),
      options_(options)
{}

// Defined here because the header only forward-declares OnvifSoapClient, and unique_ptr needs the
// full type to delete it.
OnvifBackend::~OnvifBackend() = default;

// Creates the client on first use and keeps it across disconnect(), so a digest challenge it has
// learned still serves after a reconnect.
OnvifSoapClient& OnvifBackend::client()
{
    if (!client_)
        client_ = std::make_unique<OnvifSoapClient>(username_, password_, options_.request_timeout_ms,
                                                    options_.max_reply_bytes);
    return *client_;
}

// 1.7 becomes 1.0 and -3 becomes -1.0. For NaN the inner min yields 1.0, so callers must filter
// NaN out beforehand.
double OnvifBackend::clamp_speed(double v) { return std::max(-1.0, std::min(1.0, v)); }

std::exception_ptr OnvifBackend::ensure_connected() const
{
    if (!is_connected())
        return error("PTZ backend is not connected.");
    return nullptr;
}

// Needs device_url_, which connect() sets before its first request. An address with another host,
// port 8080 and path /onvif/ptz?x=1 becomes our host and port with /onvif/ptz?x=1; an address
// without a path gets "/".
QUrl OnvifBackend::rebased(const QString& xaddr) const
{
    // Only the path and query of a service address are used; scheme, host and port stay ours.
    const QUrl given(xaddr.trimmed());
    QUrl url = device_url_;
    url.setPath(given.path().isEmpty() ? QStringLiteral("/") : given.path());
    url.setQuery(given.query());
    return url;
}

// Three steps: validate host and port, ask for capabilities, then ask for profiles from inside the
// first reply's callback. A failure at any step ends the chain with one completion and leaves the
// stored service addresses and token as they were.
void OnvifBackend::connect(Done done)
{
    if (host_.empty())
        return done(error("ONVIF camera IP/host is required."));
    if (port_ <= 0)
        return done(error("ONVIF port must be > 0."));
    if (port_ > 65535)
        return done(error("ONVIF port must be <= 65535."));
    // The URL is set part by part, not parsed from joined text, so a host entry holding a slash or
    // a user part fails the check below and cannot change the path or credentials.
    QUrl device;
    device.setScheme(QStringLiteral("http"));
    device.setHost(QString::fromStdString(host_), QUrl::StrictMode);
    device.setPort(port_);
    device.setPath(QStringLiteral("/onvif/device_service"));
    if (!device.isValid() || device.host().isEmpty())
        return done(wrapped("ONVIF connection failed: ", QStringLiteral("invalid camera host")));
    device_url_ = device;

    // The callbacks may capture this because the backend owns the client, and the client drops
    // pending callbacks uncalled when it is aborted or destroyed.
    client().call(
        device, device_action + "GetCapabilities",
        [](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::device, "GetCapabilities");
            w.writeTextElement(onvif_ns::device, "Category", "All");
            w.writeEndElement();
        },
        [this, done](const OnvifSoapClient::Result& caps) {
            if (!caps.ok)
                return done(wrapped("ONVIF connection failed: ", caps.error));
            // find() searches at any depth, since the service entries sit below a wrapper element
            // in the response. The address is then taken only from a direct child of the entry.
            const XmlNode* media = caps.body.find(u"Media");
            const XmlNode* ptz = caps.body.find(u"PTZ");
            const XmlNode* media_addr = media ? media->child(u"XAddr") : nullptr;
            const XmlNode* ptz_addr = ptz ? ptz->child(u"XAddr") : nullptr;
            if (!media_addr || media_addr->text.trimmed().isEmpty())
                return done(wrapped("ONVIF connection failed: ", QStringLiteral("the camera offers no media service")));
            if (!ptz_addr || ptz_addr->text.trimmed().isEmpty())
                return done(wrapped("ONVIF connection failed: ", QStringLiteral("the camera offers no PTZ service")));
            const QUrl media_url = rebased(media_addr->text);
            const QUrl ptz_url = rebased(ptz_addr->text);
            client().call(
                media_url, media_action + "GetProfiles",
                [](QXmlStreamWriter& w) { w.writeEmptyElement(onvif_ns::media, "GetProfiles"); },
                [this, done, media_url, ptz_url](const OnvifSoapClient::Result& r) {
                    if (!r.ok)
                        return done(wrapped("ONVIF connection failed: ", r.error));
                    const std::vector<const XmlNode*> profiles = r.body.children_named(u"Profiles");
                    if (profiles.empty())
                        return done(error("ONVIF camera returned no media profiles."));
                    // The first profile with a PTZ configuration wins; if none has one, the first
                    // profile is used. With A lacking it and B and C having it, B is chosen.
                    const XmlNode* chosen = profiles.front();
                    for (const XmlNode* p : profiles)
                        if (p->child(u"PTZConfiguration")) {
                            chosen = p;
                            break;
                        }
                    const std::string token = trimmed(chosen->attribute(QStringLiteral("token")));
                    if (token.empty())
                        return done(error("ONVIF profile token not available."));
                    // Assigned together and last, because is_connected() is derived from ptz_url_
                    // and profile_token_.
                    media_url_ = media_url;
                    ptz_url_ = ptz_url;
                    profile_token_ = token;
                    done(nullptr);
                });
        });
}

// Aborting comes first, so a connect still under way cannot fill these fields again after they are
// cleared. Completions of aborted requests are never called, so a caller must not wait for one. No
// stop request is sent to the camera.
void OnvifBackend::disconnect() noexcept
{
    if (client_)
        client_->abort_all();
    media_url_.clear();
    ptz_url_.clear();
    profile_token_.clear();
}

// Starts a move that the camera ends by itself after the timeout sent along. When all speeds are
// zero nothing is sent and success is reported, so a running move is halted with stop(), not with
// zeros.
void OnvifBackend::continuous_move(double pan_speed, double tilt_speed, double zoom_speed, Done done)
{
    if (auto e = ensure_connected())
        return done(e);
    // A speed that is not a number must not become full speed through the clamp.
    if (std::isnan(pan_speed) || std::isnan(tilt_speed) || std::isnan(zoom_speed))
        return done(nullptr);
    const double pan = clamp_speed(pan_speed);
    const double tilt = clamp_speed(tilt_speed);
    const double zoom = clamp_speed(zoom_speed);
    const bool pan_tilt = pan != 0.0 || tilt != 0.0;
    const bool zooms = zoom != 0.0;
    if (!pan_tilt && !zooms)
        return done(nullptr);
    const QString token = QString::fromStdString(profile_token_);
    // Milliseconds become an XML duration in seconds: 1500 gives "PT1.5S" and 500 gives "PT0.5S".
    const QString timeout = QStringLiteral("PT%1S").arg(number(options_.move_timeout_ms / 1000.0));
    client().call(
        ptz_url_, ptz_action + "ContinuousMove",
        [=](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::ptz, "ContinuousMove");
            w.writeTextElement(onvif_ns::ptz, "ProfileToken", token);
            w.writeStartElement(onvif_ns::ptz, "Velocity");
            // Pan and tilt share one element, so pan 0.5 with tilt 0 sends x 0.5 and y 0. A
            // zoom-only move leaves the element out altogether.
            if (pan_tilt) {
                w.writeEmptyElement(onvif_ns::schema, "PanTilt");
                // Attributes attach to the empty element just written, so they must follow it
                // before anything else is written.
                w.writeAttribute("x", number(pan));
                w.writeAttribute("y", number(tilt));
            }
            if (zooms) {
                w.writeEmptyElement(onvif_ns::schema, "Zoom");
                w.writeAttribute("x", number(zoom));
            }
            w.writeEndElement();
            w.writeTextElement(onvif_ns::ptz, "Timeout", timeout);
            w.writeEndElement();
        },
        [done](const OnvifSoapClient::Result& r) { done(r.ok ? nullptr : wrapped("ONVIF move failed: ", r.error)); });
}

// Stops pan, tilt and zoom together, whichever of them is moving.
void OnvifBackend::stop(Done done)
{
    if (auto e = ensure_connected())
        return done(e);
    const QString token = QString::fromStdString(profile_token_);
    client().call(
        ptz_url_, ptz_action + "Stop",
        [=](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::ptz, "Stop");
            w.writeTextElement(onvif_ns::ptz, "ProfileToken", token);
            w.writeTextElement(onvif_ns::ptz, "PanTilt", "true");
            w.writeTextElement(onvif_ns::ptz, "Zoom", "true");
            w.writeEndElement();
        },
        [done](const OnvifSoapClient::Result& r) { done(r.ok ? nullptr : wrapped("ONVIF stop failed: ", r.error)); });
}

// Delivers the presets in the order of the reply; on failure the list is empty and the error is
// set.
void OnvifBackend::get_presets(PresetsDone done)
{
    if (auto e = ensure_connected())
        return done(e, {});
    const QString token = QString::fromStdString(profile_token_);
    client().call(
        ptz_url_, ptz_action + "GetPresets",
        [=](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::ptz, "GetPresets");
            w.writeTextElement(onvif_ns::ptz, "ProfileToken", token);
            w.writeEndElement();
        },
        [done](const OnvifSoapClient::Result& r) {
            if (!r.ok)
                return done(wrapped("ONVIF preset list failed: ", r.error), {});
            std::vector<PtzPreset> presets;
            for (const XmlNode* p : r.body.children_named(u"Preset")) {
                const std::string tok = trimmed(p->attribute(QStringLiteral("token")));
                // A preset without a token could not be recalled, since goto_preset() rejects an
                // empty one.
                if (tok.empty())
                    continue;
                const XmlNode* name_node = p->child(u"Name");
                std::string name = name_node ? trimmed(name_node->text) : std::string();
                // A nameless preset with token 3 is listed as "Preset 3".
                if (name.empty())
                    name = "Preset " + tok;
                presets.push_back({tok, name});
            }
            done(nullptr, std::move(presets));
        });
}

void OnvifBackend::goto_preset(const std::string& preset_token, Done done)
{
    if (auto e = ensure_connected())
        return done(e);
    const std::string tok = loose::strip_copy(preset_token);
    if (tok.empty())
        return done(error("Preset token is required."));
    const QString profile = QString::fromStdString(profile_token_);
    const QString preset = QString::fromStdString(tok);
    client().call(
        ptz_url_, ptz_action + "GotoPreset",
        [=](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::ptz, "GotoPreset");
            w.writeTextElement(onvif_ns::ptz, "ProfileToken", profile);
            w.writeTextElement(onvif_ns::ptz, "PresetToken", preset);
            w.writeEndElement();
        },
        [done](const OnvifSoapClient::Result& r) {
            done(r.ok ? nullptr : wrapped("ONVIF goto preset failed: ", r.error));
        });
}

// With a token the camera is asked to overwrite that preset; without one it creates a new preset
// and picks the token itself.
void OnvifBackend::set_preset(const std::string& name, const std::optional<std::string>& preset_token, TokenDone done)
{
    if (auto e = ensure_connected())
        return done(e, {});
    const std::string preset_name = loose::strip_copy(name);
    if (preset_name.empty())
        return done(error("Preset name is required."), {});
    // A blank token counts as none, and its element is then left out of the request.
    const std::string tok = preset_token ? loose::strip_copy(*preset_token) : std::string();
    const QString profile = QString::fromStdString(profile_token_);
    const QString qname = QString::fromStdString(preset_name);
    const QString qtok = QString::fromStdString(tok);
    client().call(
        ptz_url_, ptz_action + "SetPreset",
        [=](QXmlStreamWriter& w) {
            w.writeStartElement(onvif_ns::ptz, "SetPreset");
            w.writeTextElement(onvif_ns::ptz, "ProfileToken", profile);
            w.writeTextElement(onvif_ns::ptz, "PresetName", qname);
            if (!qtok.isEmpty())
                w.writeTextElement(onvif_ns::ptz, "PresetToken", qtok);
            w.writeEndElement();
        },
        [done, tok](const OnvifSoapClient::Result& r) {
            if (!r.ok)
                return done(wrapped("ONVIF set preset failed: ", r.error), {});
            // The token in the reply takes precedence. If the reply has none, the caller gets back
            // the token it passed in, which is empty when none was given.
            const XmlNode* out = r.body.child(u"PresetToken");
            if (out && !out->text.isEmpty())
                return done(nullptr, trimmed(out->text));
            done(nullptr, tok);
        });
}

}  // namespace bl::video
