/*
 * Keeps the source half of the feed dialog: the drafts of four protocols, their way from and to a
 * config record, the checks and texts for addresses and errors, and the search for NDI sources and
 * local cameras. A record enters through apply_config; a change of source alters the drafts,
 * clears the source error and has the dialog refresh its preview, which reads the drafts back as a
 * config. preview_requested_for_cfg decides from that config whether a preview runs. NDI discovery
 * works in a thread of its own and the camera list may wait for a permission answer; both results
 * end in another refresh.
 */
#include "ui/feeds/video_feed_sources.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/feeds/ndi_sources_model.h"
#include "video/feeds/feed_config.h"
#include "video/stream/stream_address.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.video_feed_sources"); }

// A steady clock, so a change of the system time does not disturb the age computed in
// maybe_refresh_ndi.
double monotonic_s()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A stored value as the drafts take it: missing, null, "", false, 0 and empty containers give the
// fallback, anything else its text form, untrimmed.
QString loose_text(const json::Value& map, const char* key, const QString& fallback)
{
    // A truthy value never has an empty text form.
    const std::string text = loose::member_text_if_truthy(map, key);
    // The fallback also replaces a stored empty text, so an empty port in a record comes back as
    // the default.
    return text.empty() ? fallback : qs(text);
}

// Unlike loose_text, this treats only a missing or null member as empty; false and 0 keep their
// text form.
QString member_trimmed(const json::Value& map, const char* key)
{
    if (!map.is_object())
        return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return {};
    return qs(loose::text_form(*it)).trimmed();
}

// RFC 3986 unreserved characters stay; every other UTF-8 byte becomes %XX.
QString percent_encode(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(QByteArray(), QByteArray()));
}

bool is_protocol(const QString& p) { return video::is_known_protocol(p.toStdString()); }

// " Listener " gives "listener"; an unknown or empty mode gives "caller", so srt_mode holds one of
// three words.
QString srt_mode_of(const QString& value)
{
    const QString mode = value.trimmed().toLower();
    if (mode == QLatin1String("caller") || mode == QLatin1String("listener") || mode == QLatin1String("rendezvous"))
        return mode;
    return QStringLiteral("caller");
}

}  // namespace

// ---------------------------------------------------------------- texts

bool is_terminal_rtsp_startup_error(const QString& text)
{
    // Compared by beginning and with case, so the first entry matches whatever duration follows
    // it.
    static const char* const PREFIXES[] = {
        "RTSP connection timed out after ", "RTSP connection timed out.",       "RTSP authentication failed.",
        "RTSP connection was refused.",     "RTSP stream could not be opened.",
    };
    const QString t = text.trimmed();
    for (const char* p : PREFIXES)
        if (t.startsWith(QLatin1String(p)))
            return true;
    return false;
}

// An empty result means "no error", and on_receiver_status relies on that to treat the text as
// plain status. Otherwise the first matching group picks the title, and the message follows under
// "Details:". "Connection refused by peer" with protocol "srt" gives the title "SRT connection was
// refused."
QString format_source_error(const QString& text, const QString& protocol)
{
    const QString msg = text.trimmed();
    if (msg.isEmpty())
        return {};
    // These messages are already worded for the user and go through without a title.
    if (is_terminal_rtsp_startup_error(msg))
        return msg;
    const QString low = msg.toLower();
    // Searches the lower-case text, so the words passed in have to be lower case too.
    auto any = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
            if (low.contains(QLatin1String(w)))
                return true;
        return false;
    };
    // The titles name the source the feed uses, not always RTSP.
    const QString p = protocol.trimmed().toLower();
    // Any other protocol, an empty one included, is titled as RTSP.
    const QString kind = p == QLatin1String("srt")      ? QStringLiteral("SRT")
                         : p == QLatin1String("ndi")    ? QStringLiteral("NDI")
                         : p == QLatin1String("camera") ? QStringLiteral("Camera")
                                                        : QStringLiteral("RTSP");
    auto titled = [&](const QString& title) { return title + QStringLiteral("\n\nDetails: ") + msg; };
    // The order of the groups matters: "Stream failed: timed out" has to meet the time-out group
    // before the general one, which would take it for "failed".
    if (any({"401 unauthorized", "authorization failed", "unauthorized"}))
        return titled(kind + QStringLiteral(" authentication failed."));
    if (any({"timed out", "timeout"}))
        return titled(kind + QStringLiteral(" connection timed out."));
    if (any({"connection refused", "refused"}))
        return titled(kind + QStringLiteral(" connection was refused."));
    if (any({"failed to open stream"}))
        return titled(kind + QStringLiteral(" stream could not be opened."));
    // The broad words come last; "auth" alone would also match "unauthorized" and hide the
    // authentication title.
    if (any({"error", "failed", "denied", "invalid", "unable", "unreachable", "not found", "disconnect", "closed",
             "password", "auth"}))
        return titled(QStringLiteral("Video source error."));
    return {};
}

QString mask_receiver_text(const QString& text)
{
    // The value ends at "&", white space or ")", so "passphrase=abc&mode=caller" becomes
    // "passphrase=***&mode=caller" and the rest stays readable.
    static const QRegularExpression passphrase(QStringLiteral("(passphrase=)[^&\\s)]*"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Addresses are masked first; the pattern then also catches a passphrase standing outside an
    // address.
    QString out = QString::fromStdString(video::map_addresses(text.toStdString(), video::masked_address));
    out.replace(passphrase, QStringLiteral("\\1***"));
    return out;
}

// ---------------------------------------------------------------- addresses

bool valid_rtsp_host(const QString& host)
{
    // Matches the shape of four number groups only; whether each is at most 255 is checked below.
    static const QRegularExpression ipv4(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    // Labels of 1 to 64 characters (1 + 62 + 1) that begin and end with a letter or digit, with
    // "-" and "_" allowed inside and one dot allowed at the end.
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9_-]{0,62}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9_-]{0,62}"
                       "[A-Za-z0-9])?)*\\.?$"));
    // Checks the shape only: brackets around hex digits, colons and dots, with at least one colon.
    // The same text without brackets is refused, since its colons could not be told from the one
    // before the port.
    static const QRegularExpression ipv6(QStringLiteral("^\\[[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*\\]$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Four number groups are decided here for good: with a last group of 300 the host is refused
    // and does not get a second chance as a name.
    if (const auto m = ipv4.match(host); m.hasMatch()) {
        for (int i = 1; i <= 4; ++i)
            if (m.captured(i).toInt() > 255)
                return false;
        return true;
    }
    if (host.startsWith(QLatin1Char('[')))
        return ipv6.match(host).hasMatch();
    // A name of digits and dots only is a mistyped IPv4 address, not a name.
    static const QRegularExpression digits_dots(QStringLiteral("^[0-9.]+$"));
    // Needed because the name pattern would accept three number groups, or a single number, as
    // labels.
    if (digits_dots.match(host).hasMatch())
        return false;
    return name.match(host).hasMatch();
}

bool valid_port_text(const QString& port)
{
    // At most five ASCII digits, so toInt cannot overflow (99999 at most), and signs, spaces and
    // letters are refused.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(port).hasMatch())
        return false;
    const int value = port.toInt();
    // Port 0 and anything from 65536 up fail here.
    return value >= 1 && value <= 65535;
}

bool source_live(const json::Value& cfg, bool connected)
{
    const std::string protocol = video::protocol_from_cfg(cfg);
    // RTSP and SRT run only after a Connect, so the caller's flag is the whole answer and the
    // config's completeness is not looked at. The other protocols have no such step and are live
    // as soon as source_ready accepts them.
    if (protocol == "rtsp" || protocol == "srt")
        return connected;
    return video::source_ready(cfg);
}

bool preview_requested_for_cfg(const json::Value& cfg)
{
    // source_live does not check an RTSP or SRT config for completeness, so that has to happen
    // first.
    if (!video::source_ready(cfg))
        return false;
    // "enabled" is written by draft_preview_cfg, not by current_cfg; a record without it reads as
    // not connected.
    const json::Value section = loose::member_map(cfg, video::protocol_from_cfg(cfg));
    return source_live(cfg, loose::member_truthy(section, "enabled", false));
}

// ---------------------------------------------------------------- drafts

void FeedSourceDrafts::reset_ndi()
{
    ndi_client.clear();
    ndi_source_name.clear();
    ndi_stream_name.clear();
    // The reset values are the same defaults that apply_config uses for missing members.
    ndi_bandwidth = QStringLiteral("high");
}

void FeedSourceDrafts::reset_rtsp()
{
    rtsp_host.clear();
    rtsp_port = QStringLiteral("554");
    rtsp_user.clear();
    rtsp_password.clear();
    rtsp_stream.clear();
    rtsp_connected = false;
    // Starts over as in apply_config; the number only has to differ between two Connects on the
    // same drafts.
    rtsp_connect_generation = 0;
}

void FeedSourceDrafts::reset_srt()
{
    srt_mode = QStringLiteral("caller");
    srt_host.clear();
    srt_port = QStringLiteral("9000");
    srt_passphrase.clear();
    srt_connected = false;
}

void FeedSourceDrafts::reset_camera()
{
    camera_device_id.clear();
    camera_device_name.clear();
}

void FeedSourceDrafts::clear_protocol(const QString& p)
{
    // An unknown name resets nothing.
    const QString which = p.trimmed().toLower();
    if (which == QLatin1String("ndi"))
        reset_ndi();
    else if (which == QLatin1String("rtsp"))
        reset_rtsp();
    else if (which == QLatin1String("srt"))
        reset_srt();
    else if (which == QLatin1String("camera"))
        reset_camera();
}

// Builds the address from the trimmed fields, or returns an empty text if host or port is
// unusable; apply_config reads that empty text as "not connected".
QString FeedSourceDrafts::compose_rtsp_url() const
{
    const QString host = rtsp_host.trimmed();
    if (host.isEmpty())
        return {};
    QString port = rtsp_port.trimmed();
    if (port.isEmpty())
        port = QStringLiteral("554");
    // The demuxer takes host and port as written: anything else would end up elsewhere.
    if (!valid_rtsp_host(host) || !valid_port_text(port))
        return {};
    // The user is trimmed but the password is not, since a space may belong to it.
    const QString user = rtsp_user.trimmed();
    QString creds;
    // Encoding keeps "@", ":" and "/" inside a name or password from being read as separators:
    // user "op" with password "a@b" gives "op:a%40b@".
    if (!user.isEmpty())
        creds = percent_encode(user) + QLatin1Char(':') + percent_encode(rtsp_password) + QLatin1Char('@');
    else if (!rtsp_password.isEmpty())
        creds = QLatin1Char(':') + percent_encode(rtsp_password) + QLatin1Char('@');
    // The stream goes in as typed, unencoded, so a query such as "live?ch=1" keeps its "?" and
    // "=".
    const QString stream = rtsp_stream.trimmed();
    const QString path = stream.isEmpty() ? QString() : QLatin1Char('/') + stream;
    return QStringLiteral("rtsp://") + creds + host + QLatin1Char(':') + port + path;
}

// Writes the sections of all four protocols, whichever is selected, and takes the PTZ part from
// the caller. It checks nothing, so it also works on half-typed drafts.
json::Value FeedSourceDrafts::current_cfg(const json::Value& ptz) const
{
    auto s = [](const QString& v) { return v.toStdString(); };
    // An empty port is stored as the default, not as an empty text.
    QString rport = rtsp_port.trimmed();
    if (rport.isEmpty())
        rport = QStringLiteral("554");
    QString sport = srt_port.trimmed();
    if (sport.isEmpty())
        sport = QStringLiteral("9000");
    json::Value cfg = json::Value::object();
    cfg["protocol"] = s(protocol);
    cfg["ndi"] = {{"source_name", s(ndi_source_name)},
                  {"stream_name", s(ndi_stream_name)},
                  {"client_name", s(ndi_client)},
                  {"bandwidth", s(ndi_bandwidth)}};
    // "url" is derived and empty while host or port is invalid; the separate fields still keep
    // what was typed.
    cfg["rtsp"] = {
        {"url", s(compose_rtsp_url())},       {"host", s(rtsp_host.trimmed())}, {"port", s(rport)},
        {"username", s(rtsp_user.trimmed())}, {"password", s(rtsp_password)},   {"stream", s(rtsp_stream.trimmed())}};
    cfg["srt"] = {
        {"host", s(srt_host.trimmed())}, {"port", s(sport)}, {"mode", s(srt_mode)}, {"passphrase", s(srt_passphrase)}};
    cfg["camera"] = {{"device_id", s(camera_device_id)}, {"name", s(camera_device_name)}, {"index", -1}};
    cfg["flip_horizontal"] = flip_h;
    cfg["flip_vertical"] = flip_v;
    // Anything that is no map becomes an empty one, so readers of "ptz" find a map.
    cfg["ptz"] = ptz.is_object() ? ptz : json::Value::object();
    return cfg;
}

// Adds to current_cfg what only the preview needs: whether the user has connected.
json::Value FeedSourceDrafts::draft_preview_cfg(const json::Value& ptz) const
{
    json::Value cfg = current_cfg(ptz);
    if (protocol == QLatin1String("rtsp")) {
        cfg["rtsp"]["enabled"] = rtsp_connected;
        // connectRtsp raises this number, so a second Connect on the same address gives a
        // different draft.
        cfg["rtsp"]["_connect_generation"] = rtsp_connect_generation;
    } else if (protocol == QLatin1String("srt")) {
        cfg["srt"]["enabled"] = srt_connected;
    }
    return cfg;
}

bool FeedSourceDrafts::is_source_connected(const json::Value& ptz) const
{
    // For NDI and camera the flag passed here has no effect, because source_live asks source_ready
    // instead.
    return source_live(current_cfg(ptz), protocol == QLatin1String("srt") ? srt_connected : rtsp_connected);
}

// Throws a DataError at the first failed check, with a message for the user, and otherwise returns
// the very config it checked. Only the selected protocol and an ONVIF backend are examined.
json::Value FeedSourceDrafts::validate(const json::Value& ptz) const
{
    json::Value cfg = current_cfg(ptz);
    const std::string p = loose::member_text(cfg, "protocol", "");
    if (p == "ndi") {
        if (ndi_source_name.trimmed().isEmpty())
            throw DataError("Select an NDI source.");
        if (ndi_stream_name.trimmed().isEmpty())
            throw DataError("Select an NDI stream.");
    } else if (p == "rtsp") {
        if (rtsp_host.trimmed().isEmpty())
            throw DataError("Enter the camera IP address.");
        // Comes after the check for an empty host, so a missing and a malformed host get different
        // messages.
        if (!valid_rtsp_host(rtsp_host.trimmed()))
            throw DataError("Enter a valid camera IP address or host name (an IPv6 address in brackets).");
        QString port = rtsp_port.trimmed();
        // An empty port passes because current_cfg has already put 554 in its place.
        if (!port.isEmpty() && !valid_port_text(port))
            throw DataError("Enter a valid RTSP port (1-65535).");
    } else if (p == "srt") {
        // A listener waits for the other side to call, so it needs no host.
        if (srt_mode != QLatin1String("listener") && srt_host.trimmed().isEmpty())
            throw DataError("Enter the camera IP address for SRT.");
    } else if (p == "camera") {
        // Either one is enough, as current_device_index also finds a device by id or by name.
        if (camera_device_id.isEmpty() && camera_device_name.isEmpty())
            throw DataError("Select a local video device.");
    } else {
        throw DataError("Selected protocol is not implemented yet.");
    }
    const json::Value ptz_map = loose::member_map(cfg, "ptz");
    // The backend is compared trimmed and in lower case; a missing one reads as "none" and skips
    // the ONVIF checks.
    if (loose::lower(loose::strip_copy(loose::member_text(ptz_map, "backend", "none"))) == "onvif") {
        const json::Value onvif = loose::member_map(ptz_map, "onvif");
        if (member_trimmed(onvif, "host").isEmpty())
            throw DataError("PTZ ONVIF camera IP is required.");
        // A missing port reads as 0 and fails here as well.
        if (loose::member_int(onvif, "port", 0) <= 0)
            throw DataError("PTZ ONVIF port must be > 0.");
    }
    return cfg;
}

// Sets all drafts from a record of any shape: what is missing or empty gets its default, so
// nothing of the zone shown before remains.
void FeedSourceDrafts::apply_config(const json::Value& in)
{
    const json::Value cfg = in.is_object() ? in : json::Value::object();
    protocol = loose_text(cfg, "protocol", QStringLiteral("ndi")).toLower();
    // From here on `protocol` is a known name, which later code such as apply_preview_state counts
    // on.
    if (!is_protocol(protocol))
        protocol = QStringLiteral("ndi");

    const json::Value ndi = loose::member_map(cfg, "ndi");
    ndi_client = loose_text(ndi, "client_name", {});
    ndi_source_name = loose_text(ndi, "source_name", {});
    ndi_stream_name = loose_text(ndi, "stream_name", {});
    // Only "low" in any case gives low; every other value becomes "high", so the index methods
    // need to know just two words.
    ndi_bandwidth = loose_text(ndi, "bandwidth", QStringLiteral("high")).trimmed().toLower() == QLatin1String("low")
                        ? QStringLiteral("low")
                        : QStringLiteral("high");

    const json::Value rtsp = loose::member_map(cfg, "rtsp");
    rtsp_host = loose_text(rtsp, "host", {});
    rtsp_port = loose_text(rtsp, "port", QStringLiteral("554"));
    rtsp_user = loose_text(rtsp, "username", {});
    rtsp_password = loose_text(rtsp, "password", {});
    rtsp_stream = loose_text(rtsp, "stream", {});
    // Has to follow the RTSP fields above, because compose_rtsp_url reads them. A stored feed with
    // a usable address counts as connected without a new Connect.
    rtsp_connected = protocol == QLatin1String("rtsp") && !compose_rtsp_url().isEmpty();
    rtsp_connect_generation = 0;

    const json::Value srt = loose::member_map(cfg, "srt");
    srt_mode = srt_mode_of(loose_text(srt, "mode", QStringLiteral("caller")));
    srt_host = loose_text(srt, "host", {});
    srt_port = loose_text(srt, "port", QStringLiteral("9000"));
    srt_passphrase = loose_text(srt, "passphrase", {});
    // A listener is connected without a host; the other modes need one.
    srt_connected =
        protocol == QLatin1String("srt") && (srt_mode == QLatin1String("listener") || !srt_host.trimmed().isEmpty());

    const json::Value camera = loose::member_map(cfg, "camera");
    camera_device_id = loose_text(camera, "device_id", {});
    camera_device_name = loose_text(camera, "name", {});

    flip_h = loose::member_truthy(cfg, "flip_horizontal", false);
    flip_v = loose::member_truthy(cfg, "flip_vertical", false);
}

// ---------------------------------------------------------------- services

VideoSourceServices VideoSourceServices::system()
{
    // Binds each service to its function in `video`. The rest of the code calls through these
    // members and checks several of them for being set, so another set of functions can be passed
    // in.
    VideoSourceServices s;
    s.ndi_available = [] { return video::ndi_is_available(); };
    s.discover_ndi = [](int timeout_ms, const std::function<bool()>& cancel) {
        return video::discover_ndi_sources(timeout_ms, cancel);
    };
    s.local_video_available = [] { return video::local_video_is_available(); };
    s.list_cameras = [] { return video::list_local_video_devices(); };
    s.camera_permission_status = [] { return video::camera_permission_status(); };
    s.request_camera_permission = [](std::function<void()> done) {
        // The text handed over with the answer is dropped; handle_camera_permission_result asks
        // for the status again.
        video::request_camera_permission([done = std::move(done)](const QString&) {
            if (done)
                done();
        });
    };
    return s;
}

NdiDiscoverThread::NdiDiscoverThread(const VideoSourceServices& services, QObject* parent)
    : QThread(parent), services_(services)
{}

void NdiDiscoverThread::run()
{
    // An error here ends the body without a result; the finished handler still releases the thread.
    try {
        if (!services_.ndi_available || !services_.ndi_available()) {
            // Without NDI an empty list is still sent, so the receiving side empties its model and
            // refreshes.
            emit done({});
            return;
        }
        // The second argument is how requestInterruption in stop_discover_thread reaches a
        // discovery that is under way.
        emit done(services_.discover_ndi(VideoFeedSources::NDI_DISCOVERY_TIMEOUT_MS,
                                         [this] { return isInterruptionRequested(); }));
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "NDI discovery failed");
    }
}

// ---------------------------------------------------------------- the sources

VideoFeedSources::VideoFeedSources(VideoFeedSourcesDialog& dialog, VideoSourceServices services, QObject* parent)
    : QObject(parent), dialog_(dialog), services_(std::move(services)), ndi_model_(new NdiSourcesModel(this))
{
    // `done` crosses from the worker thread in a queued call, which needs its argument type
    // registered. The static makes this happen once.
    static const int registered = qRegisterMetaType<std::vector<video::NDISourceInfo>>();
    (void)registered;
}

// The thread is a child of this object, and destroying a QThread that still runs aborts the
// program, so it is stopped or let go first.
VideoFeedSources::~VideoFeedSources() { stop_discover_thread(); }

QStringList VideoFeedSources::ndi_clients() const { return ndi_model_->client_names(); }

QStringList VideoFeedSources::ndi_streams() const
{
    QStringList out;
    for (const auto& row : ndi_model_->streams_for_client(drafts_.ndi_client))
        out.append(row.streamName);
    return out;
}

// Gives -1 for a client that is stored but has not been discovered.
int VideoFeedSources::current_ndi_client_index() const { return ndi_clients().indexOf(drafts_.ndi_client); }

int VideoFeedSources::current_ndi_stream_index() const
{
    const auto rows = ndi_model_->streams_for_client(drafts_.ndi_client);
    // Source name or stream name is enough for a match, and the first such row wins.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].sourceName == drafts_.ndi_source_name || rows[i].streamName == drafts_.ndi_stream_name)
            return static_cast<int>(i);
    return -1;
}

int VideoFeedSources::current_ndi_bandwidth_index() const
{
    // The counterpart of setNdiBandwidthIndex: 0 is "high", 1 is "low".
    return drafts_.ndi_bandwidth == QLatin1String("high") ? 0 : 1;
}

int VideoFeedSources::current_device_index() const
{
    // Matches by id or by name, so a device with a changed id is still found by its name; the
    // first match wins.
    for (std::size_t i = 0; i < camera_devices_.size(); ++i)
        if (camera_devices_[i].device_id == drafts_.camera_device_id ||
            camera_devices_[i].name == drafts_.camera_device_name)
            return static_cast<int>(i);
    return -1;
}

json::Value VideoFeedSources::current_cfg() const { return drafts_.current_cfg(dialog_.current_ptz_cfg()); }

json::Value VideoFeedSources::draft_preview_cfg() const { return drafts_.draft_preview_cfg(dialog_.current_ptz_cfg()); }

bool VideoFeedSources::is_source_connected() const { return drafts_.is_source_connected(dialog_.current_ptz_cfg()); }

json::Value VideoFeedSources::validate_current_config() const { return drafts_.validate(dialog_.current_ptz_cfg()); }

void VideoFeedSources::apply_config(const json::Value& cfg)
{
    // Either part reads a record of any shape.
    drafts_.apply_config(cfg);
    // Lists the cameras without asking for permission, since loading a zone is no request by the
    // user.
    if (drafts_.protocol == QLatin1String("camera"))
        ensure_camera_list();
    dialog_.apply_ptz_config(cfg);
    // Flips go to the dialog separately, because the preview item mirrors the picture and the
    // receiver does not.
    dialog_.push_flips(drafts_.flip_h, drafts_.flip_v);
    dialog_.emit_state_changed();
    dialog_.emit_ptz_changed();
    apply_preview_state();
}

void VideoFeedSources::apply_preview_state()
{
    // Without zones the drafts still hold defaults, so this case is decided before they are looked
    // at.
    if (!dialog_.has_zones()) {
        set_preview_text(QStringLiteral("Add a feed to configure a video source."));
        return;
    }
    // The drafts always name one of the four protocols.
    if (preview_requested_for_cfg(draft_preview_cfg()))
        set_preview_text(QStringLiteral("Connecting to preview the feed."));
    else if (drafts_.protocol == QLatin1String("rtsp") || drafts_.protocol == QLatin1String("srt"))
        set_preview_text(QStringLiteral("Configure the source and click Connect to preview the feed."));
    else
        set_preview_text(QStringLiteral("Configure the source to preview the feed."));
}

void VideoFeedSources::set_source_error(const QString& text)
{
    // An unchanged text emits nothing, so a receiver repeating one error does not keep updating
    // the dialog.
    if (text == source_error_text_)
        return;
    source_error_text_ = text;
    dialog_.emit_state_changed();
}

void VideoFeedSources::set_preview_text(const QString& text)
{
    // Matters while a feed runs: on_frame_ready sets an empty text with each frame, and only the
    // first one causes a signal.
    if (text == preview_text_)
        return;
    preview_text_ = text;
    dialog_.emit_preview_changed();
}

// ---------------------------------------------------------------- editing

void VideoFeedSources::setProtocol(const QString& value)
{
    const QString p = value.trimmed().toLower();
    // Choosing the same protocol again must not reset its fields.
    if (!is_protocol(p) || p == drafts_.protocol)
        return;
    const QString previous = drafts_.protocol;
    // The protocol being left goes back to its defaults, so returning to it starts empty.
    drafts_.clear_protocol(previous);
    if (previous == QLatin1String("ndi"))
        dialog_.emit_ndi_changed();
    // Set before the cameras are refreshed, because ensure_camera_permission shows its texts only
    // while the protocol is "camera".
    drafts_.protocol = p;
    // Also before the refresh, otherwise it would wipe the permission text set there.
    clear_source_error();
    // The user chose this protocol, so a permission request may appear here.
    if (p == QLatin1String("camera"))
        refresh_camera_devices(true);
    dialog_.emit_state_changed();
    // During loading no discovery is started from here.
    if (p == QLatin1String("ndi") && !dialog_.loading())
        maybe_refresh_ndi();
    dialog_.refresh_preview();
}

void VideoFeedSources::setNdiClientIndex(int index)
{
    const QStringList names = ndi_clients();
    // An index out of range deselects the client, whereas setNdiStreamIndex ignores such an index.
    const QString picked = index >= 0 && index < names.size() ? names[index] : QString();
    if (picked == drafts_.ndi_client)
        return;
    clear_source_error();
    drafts_.ndi_client = picked;
    // The stream belonged to the former client, so it is dropped and the feed has no source until
    // a new one is picked.
    drafts_.ndi_source_name.clear();
    drafts_.ndi_stream_name.clear();
    dialog_.emit_ndi_changed();
    dialog_.refresh_preview();
}

void VideoFeedSources::setNdiStreamIndex(int index)
{
    const auto rows = ndi_model_->streams_for_client(drafts_.ndi_client);
    if (index < 0 || index >= static_cast<int>(rows.size()))
        return;
    clear_source_error();
    const auto& row = rows[static_cast<std::size_t>(index)];
    drafts_.ndi_stream_name = row.streamName;
    drafts_.ndi_source_name = row.sourceName;
    dialog_.emit_ndi_changed();
    dialog_.refresh_preview();
}

void VideoFeedSources::setNdiBandwidthIndex(int index)
{
    clear_source_error();
    drafts_.ndi_bandwidth = index == 0 ? QStringLiteral("high") : QStringLiteral("low");
    dialog_.emit_ndi_changed();
    dialog_.refresh_preview();
}

// The common end of the edits to a source: the old error no longer fits, the dialog redraws and
// the preview compares the new draft.
void VideoFeedSources::edited()
{
    clear_source_error();
    dialog_.emit_state_changed();
    dialog_.refresh_preview();
}

// `field` refers into drafts_, so the value is in place before `edited` has the preview read the
// drafts.
void VideoFeedSources::set_text_field(QString& field, const QString& value)
{
    field = value;
    edited();
}

void VideoFeedSources::setRtspHost(const QString& v) { set_text_field(drafts_.rtsp_host, v); }
void VideoFeedSources::setRtspPort(const QString& v) { set_text_field(drafts_.rtsp_port, v); }
void VideoFeedSources::setRtspUser(const QString& v) { set_text_field(drafts_.rtsp_user, v); }
void VideoFeedSources::setRtspPassword(const QString& v) { set_text_field(drafts_.rtsp_password, v); }
void VideoFeedSources::setRtspStream(const QString& v) { set_text_field(drafts_.rtsp_stream, v); }
void VideoFeedSources::setSrtHost(const QString& v) { set_text_field(drafts_.srt_host, v); }
void VideoFeedSources::setSrtPort(const QString& v) { set_text_field(drafts_.srt_port, v); }
void VideoFeedSources::setSrtPassphrase(const QString& v) { set_text_field(drafts_.srt_passphrase, v); }

void VideoFeedSources::connectRtsp()
{
    if (drafts_.rtsp_host.trimmed().isEmpty()) {
        set_source_error(QStringLiteral("Enter the RTSP camera IP first."));
        return;
    }
    // Makes the draft differ from the last one even if no field changed, so pressing Connect again
    // after a failure is not taken as the same draft.
    ++drafts_.rtsp_connect_generation;
    drafts_.rtsp_connected = true;
    edited();
}

void VideoFeedSources::disconnectRtsp()
{
    // The number of Connects is kept, so the next one still counts on from it.
    drafts_.rtsp_connected = false;
    edited();
}

void VideoFeedSources::setSrtMode(const QString& value)
{
    // An unknown mode becomes "caller" and does not reach the drafts.
    drafts_.srt_mode = srt_mode_of(value);
    edited();
}

void VideoFeedSources::connectSrt()
{
    // The host is not checked here; preview_requested_for_cfg asks source_ready before a preview
    // starts.
    drafts_.srt_connected = true;
    edited();
}

void VideoFeedSources::disconnectSrt()
{
    drafts_.srt_connected = false;
    edited();
}

void VideoFeedSources::setFlipH(bool value)
{
    drafts_.flip_h = value;
    // Both flips are sent together, and no preview refresh follows, so turning the picture does
    // not touch the receiver.
    dialog_.push_flips(drafts_.flip_h, drafts_.flip_v);
    dialog_.emit_state_changed();
}

void VideoFeedSources::setFlipV(bool value)
{
    drafts_.flip_v = value;
    dialog_.push_flips(drafts_.flip_h, drafts_.flip_v);
    dialog_.emit_state_changed();
}

// ---------------------------------------------------------------- NDI discovery

void VideoFeedSources::refreshNdi()
{
    // One discovery at a time; a second request is covered by the running one.
    if (discover_thread_ && discover_thread_->isRunning())
        return;
    // Here the thread has ended but its finished notice is still queued, so it is released now to
    // make room for the new one.
    if (discover_thread_)
        stop_discover_thread();
    // Taken at the start, so a discovery that fails or finds nothing also counts for the age.
    last_ndi_refresh_ts_ = monotonic_s();
    auto* thread = new NdiDiscoverThread(services_, this);
    discover_thread_ = thread;
    connect(thread, &NdiDiscoverThread::done, this, [this](const std::vector<video::NDISourceInfo>& sources) {
        log::guarded(logger(), "NDI discovery result", [&] { on_ndi_discovery_done(sources); });
    });
    // The pointer is captured so that the handler can tell this thread from a later one.
    connect(thread, &QThread::finished, this, [this, thread] { on_ndi_discovery_finished(thread); });
    thread->start();
}

void VideoFeedSources::maybe_refresh_ndi(double max_age_s)
{
    if (drafts_.protocol != QLatin1String("ndi"))
        return;
    if (discover_thread_ && discover_thread_->isRunning())
        return;
    // An empty list is searched again whatever its age; a filled one only once `max_age_s` has
    // passed.
    const bool empty = ndi_model_->rowCount() == 0;
    const double age = monotonic_s() - last_ndi_refresh_ts_;
    if (empty || age >= max_age_s)
        refreshNdi();
}

void VideoFeedSources::on_ndi_discovery_done(const std::vector<video::NDISourceInfo>& sources)
{
    // A result that arrives after the dialog was closed is dropped.
    if (dialog_.closed())
        return;
    ndi_model_->reset_sources(sources);
    dialog_.emit_ndi_changed();
    // A stored source may have become available with the new list, so the preview is tried again.
    dialog_.refresh_preview();
}

void VideoFeedSources::on_ndi_discovery_finished(QObject* sender)
{
    // The queued notice of a thread that refreshNdi already replaced must not release the new one.
    if (sender != discover_thread_) {
        if (sender)
            sender->deleteLater();
        return;
    }
    discover_thread_->deleteLater();
    // Tells refreshNdi that no thread is left to stop.
    discover_thread_ = nullptr;
}

void VideoFeedSources::stop_discover_thread()
{
    if (!discover_thread_)
        return;
    // Emptied first, so a finished notice still queued for this thread takes the other branch of
    // on_ndi_discovery_finished and leaves a newer thread alone.
    NdiDiscoverThread* thread = std::exchange(discover_thread_, nullptr);
    if (thread->isRunning()) {
        thread->requestInterruption();
        // Blocks the calling thread for at most DISCOVERY_STOP_WAIT_MS; a discovery that reacts to
        // the interruption ends sooner.
        if (!thread->wait(DISCOVERY_STOP_WAIT_MS)) {
            logger().warning("NDI discovery still running after %d ms; leaving it to finish", DISCOVERY_STOP_WAIT_MS);
            // The thread outlives this call, so its signals must no longer reach this object.
            thread->disconnect(this);
            // Without a parent it is not destroyed along with this object while it still runs; it
            // deletes itself when finished.
            thread->setParent(nullptr);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            // It may have ended between the wait and the connect, in which case the signal would
            // come too late. A second deleteLater does no harm.
            if (thread->isFinished())
                thread->deleteLater();
            return;
        }
    }
    thread->deleteLater();
}

// ---------------------------------------------------------------- local cameras

QString VideoFeedSources::camera_permission_denied_message()
{
    return QStringLiteral(
        "Camera access is disabled for Brightloom.\n\nAllow it in System Settings > Privacy & Security > Camera, "
        "then refresh.");
}

QString VideoFeedSources::camera_permission_status() const
{
    // An empty text stands for "unknown": no application, no service or a failed query.
    if (!QCoreApplication::instance() || !services_.camera_permission_status)
        return {};
    try {
        return services_.camera_permission_status();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Camera permission status check failed");
        return {};
    }
}

// Returns true only if the cameras can be listed right now. After a request it returns false, and
// handle_camera_permission_result lists them once the answer is there.
bool VideoFeedSources::ensure_camera_permission(bool interactive)
{
    if (!services_.local_video_available || !services_.local_video_available())
        return false;
    const QString status = camera_permission_status();
    // An unknown status does not block the list; the cameras are tried as if access were granted.
    if (status.isEmpty())
        return true;
    if (status == QLatin1String("granted")) {
        permission_pending_ = false;
        return true;
    }
    if (status == QLatin1String("denied")) {
        permission_pending_ = false;
        // A silent check leaves the error text alone; only an action by the user explains the
        // refusal.
        if (interactive && drafts_.protocol == QLatin1String("camera"))
            set_source_error(camera_permission_denied_message());
        return false;
    }
    // Any status other than granted or denied leads to a request, but only on a user's action and
    // one at a time.
    if (!interactive || permission_pending_ || !QCoreApplication::instance())
        return false;
    // Set before the request, since the answer may come while it is still being made.
    permission_pending_ = true;
    if (drafts_.protocol == QLatin1String("camera"))
        set_source_error(QStringLiteral("Allow camera access to list local video devices."));
    try {
        // The answer can come after this object is gone; the pointer is tested on arrival and
        // again in the queued call.
        QPointer<VideoFeedSources> self(this);
        services_.request_camera_permission([self] {
            if (!self)
                return;
            // The answer may come inside the request; handle it once the request has returned.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        log::guarded(logger(), "Camera permission result",
                                     [&] { self->handle_camera_permission_result(); });
                },
                Qt::QueuedConnection);
        });
    } catch (...) {
        // Otherwise a failed request would block every later one.
        permission_pending_ = false;
        logger().log_error(log::Level::Debug, std::current_exception(), "Camera permission request failed");
    }
    return false;
}

void VideoFeedSources::handle_camera_permission_result()
{
    permission_pending_ = false;
    const QString status = camera_permission_status();
    logger().info("Camera permission result: %s", status.isEmpty() ? QStringLiteral("None") : status);
    if (status == QLatin1String("granted")) {
        clear_source_error();
        // Not interactive, so a status that changes again cannot lead to another request from
        // here.
        refresh_camera_devices(false);
        dialog_.refresh_preview();
        return;
    }
    // Whatever the status is if not granted, names listed earlier are no longer offered.
    camera_devices_.clear();
    camera_names_.clear();
    if (drafts_.protocol == QLatin1String("camera"))
        set_source_error(camera_permission_denied_message());
    dialog_.emit_state_changed();
    dialog_.refresh_preview();
}

void VideoFeedSources::ensure_camera_list()
{
    // Runs once: the flag is set even if nothing was found, and later lists come from
    // refreshDevices, a change of protocol or a permission answer.
    if (!cameras_listed_)
        refresh_camera_devices(false);
}

void VideoFeedSources::refresh_camera_devices(bool interactive)
{
    cameras_listed_ = true;
    std::vector<video::LocalVideoDeviceInfo> inputs;
    // The permission check asks whether local video is there at all.
    if (ensure_camera_permission(interactive) && services_.list_cameras)
        inputs = services_.list_cameras();
    // Also reached without permission; the list is then empty and replaces the former one.
    logger().info("Local video devices discovered: %d", static_cast<int>(inputs.size()));
    camera_devices_ = inputs;
    // Names and devices keep the same order, so an index picked in the names is valid for
    // camera_devices_. The " (default)" suffix stays in the names and does not get into the
    // drafts.
    camera_names_.clear();
    for (const auto& d : inputs)
        camera_names_.append(d.is_default ? d.name + QStringLiteral(" (default)") : d.name);
    dialog_.emit_state_changed();
}

void VideoFeedSources::refreshDevices()
{
    // Cleared before the refresh, so that a permission text set during it remains visible.
    clear_source_error();
    refresh_camera_devices(true);
    dialog_.refresh_preview();
}

void VideoFeedSources::setCurrentDeviceIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(camera_devices_.size()))
        return;
    // Id and name are stored together, as current_device_index accepts a match on either.
    drafts_.camera_device_id = camera_devices_[static_cast<std::size_t>(index)].device_id;
    drafts_.camera_device_name = camera_devices_[static_cast<std::size_t>(index)].name;
    edited();
}

}  // namespace bl
