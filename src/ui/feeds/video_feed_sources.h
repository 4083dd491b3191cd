#pragma once

// The source half of the feed dialog: the per-protocol drafts of the feed being edited and the feed
// configuration record they pack into (and unpack from), its validation, the source error and
// preview overlay texts, the editing slots' logic, NDI discovery and the local cameras. The dialog's
// bridge holds one VideoFeedSources and declares the QML properties and slots that read and call it;
// what the sources need of the bridge is VideoFeedSourcesDialog. GUI thread only.

#include "core/json_text.h"
#include "video/local_device.h"
#include "video/ndi/ndi_runtime.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <vector>

namespace bl {

class NdiSourcesModel;

// ---------------------------------------------------------------- texts

// A receiver's raw text as a source error ("<title>\n\nDetails: <text>", the title naming the
// feed's protocol), or "" for a status text.
QString format_source_error(const QString& text, const QString& protocol = QStringLiteral("rtsp"));
// Whether the text begins with one of the RTSP receiver's own start-up failure titles.
bool is_terminal_rtsp_startup_error(const QString& text);
// The text with the user information of every URL and every passphrase value masked: receiver texts
// carry stream URLs with their credentials.
QString mask_receiver_text(const QString& text);

// ---------------------------------------------------------------- the drafts and the record

// Whether an RTSP host may go into an address as it stands: a host name, an IPv4 address or an
// IPv6 address in brackets.
bool valid_rtsp_host(const QString& host);
// A port of digits only, 1..65535.
bool valid_port_text(const QString& port);

// Whether a feed's source counts as live: a stream (RTSP, SRT) only when `connected`, any other
// source when it is ready.
bool source_live(const json::Value& cfg, bool connected);

// Whether a (draft preview) configuration asks for a running preview: a ready source, and for a
// stream its "enabled" flag.
bool preview_requested_for_cfg(const json::Value& cfg);

struct FeedSourceDrafts {
    QString protocol = QStringLiteral("ndi");
    QString ndi_client;
    QString ndi_source_name;
    QString ndi_stream_name;
    QString ndi_bandwidth = QStringLiteral("high");
    QString rtsp_host;
    QString rtsp_port = QStringLiteral("554");
    QString rtsp_user;
    QString rtsp_password;
    QString rtsp_stream;
    bool rtsp_connected = false;
    int rtsp_connect_generation = 0;
    QString srt_mode = QStringLiteral("caller");
    QString srt_host;
    QString srt_port = QStringLiteral("9000");
    QString srt_passphrase;
    bool srt_connected = false;
    QString camera_device_id;
    QString camera_device_name;
    bool flip_h = false;
    bool flip_v = false;

    void reset_ndi();
    void reset_rtsp();
    void reset_srt();
    void reset_camera();
    // The protocol trimmed and lower-cased; anything but the four does nothing.
    void clear_protocol(const QString& protocol);

    // "rtsp://[user:password@]host:port[/stream]", credentials percent-encoded; "" without a host,
    // and "" for a host or port that cannot stand in an address.
    QString compose_rtsp_url() const;
    // The eight-key record, `ptz` as its "ptz" map.
    json::Value current_cfg(const json::Value& ptz) const;
    // The record plus the connect state of a stream source; never stored.
    json::Value draft_preview_cfg(const json::Value& ptz) const;
    bool is_source_connected(const json::Value& ptz) const;
    // The record, or DataError carrying the message the dialog shows.
    json::Value validate(const json::Value& ptz) const;
    // Unpacks a stored record (any shape) into the drafts, PTZ aside.
    void apply_config(const json::Value& cfg);
};

// ---------------------------------------------------------------- what the sources reach outside

// The NDI and camera services; the defaults are the process's own.
struct VideoSourceServices {
    std::function<bool()> ndi_available;
    std::function<std::vector<video::NDISourceInfo>(int timeout_ms, const std::function<bool()>& cancel)> discover_ndi;
    std::function<bool()> local_video_available;
    std::function<std::vector<video::LocalVideoDeviceInfo>()> list_cameras;
    // "granted", "denied", "undetermined", or "" when no status can be had.
    std::function<QString()> camera_permission_status;
    // Asks the user; `done` may come later, on the GUI thread.
    std::function<void(std::function<void()> done)> request_camera_permission;

    static VideoSourceServices system();
};

class VideoFeedSourcesDialog {
public:
    virtual ~VideoFeedSourcesDialog() = default;
    virtual bool loading() const = 0;
    virtual bool has_zones() const = 0;
    // Released for good: discovery results are dropped.
    virtual bool closed() const = 0;
    virtual void refresh_preview() = 0;
    // Writes the flips to the preview item when one is bound.
    virtual void push_flips(bool flip_h, bool flip_v) = 0;
    virtual json::Value current_ptz_cfg() const = 0;
    virtual void apply_ptz_config(const json::Value& feed_cfg) = 0;
    virtual void emit_state_changed() = 0;
    virtual void emit_ndi_changed() = 0;
    virtual void emit_preview_changed() = 0;
    virtual void emit_ptz_changed() = 0;
};

// The one short-lived discovery thread: a discovery of 1400 ms that its interruption cancels.
class NdiDiscoverThread : public QThread {
    Q_OBJECT
public:
    NdiDiscoverThread(const VideoSourceServices& services, QObject* parent);

signals:
    void done(const std::vector<bl::video::NDISourceInfo>& sources);

protected:
    void run() override;

private:
    VideoSourceServices services_;
};

class VideoFeedSources : public QObject {
    Q_OBJECT
public:
    static constexpr int NDI_DISCOVERY_TIMEOUT_MS = 1400;
    // How long the release waits for a discovery that was asked to stop; it polls its cancel every 20 ms.
    static constexpr int DISCOVERY_STOP_WAIT_MS = 3000;

    VideoFeedSources(VideoFeedSourcesDialog& dialog, VideoSourceServices services, QObject* parent = nullptr);
    ~VideoFeedSources() override;

    const FeedSourceDrafts& drafts() const { return drafts_; }
    NdiSourcesModel* ndi_model() const { return ndi_model_; }
    QString source_error_text() const { return source_error_text_; }
    QString preview_text() const { return preview_text_; }
    QStringList camera_names() const { return camera_names_; }
    NdiDiscoverThread* discover_thread() const { return discover_thread_; }

    // --- computed reads
    QStringList ndi_clients() const;
    QStringList ndi_streams() const;
    int current_ndi_client_index() const;
    int current_ndi_stream_index() const;
    int current_ndi_bandwidth_index() const;
    int current_device_index() const;

    // --- the record
    json::Value current_cfg() const;
    json::Value draft_preview_cfg() const;
    bool is_source_connected() const;
    json::Value validate_current_config() const;
    // Drafts, PTZ and flips from a stored record; notifies state and PTZ, then the overlay text.
    void apply_config(const json::Value& cfg);
    void apply_preview_state();

    // --- texts
    void set_source_error(const QString& text);
    void clear_source_error() { set_source_error(QString()); }
    void set_preview_text(const QString& text);
    // The RTSP start-up events switch Connect on and off.
    void set_rtsp_connected(bool connected) { drafts_.rtsp_connected = connected; }

    // --- editing
    void setProtocol(const QString& protocol);
    void setNdiClientIndex(int index);
    void setNdiStreamIndex(int index);
    void setNdiBandwidthIndex(int index);
    void setRtspHost(const QString& value);
    void setRtspPort(const QString& value);
    void setRtspUser(const QString& value);
    void setRtspPassword(const QString& value);
    void setRtspStream(const QString& value);
    void connectRtsp();
    void disconnectRtsp();
    void setSrtMode(const QString& value);
    void setSrtHost(const QString& value);
    void setSrtPort(const QString& value);
    void setSrtPassphrase(const QString& value);
    void connectSrt();
    void disconnectSrt();
    void setFlipH(bool value);
    void setFlipV(bool value);

    // --- NDI discovery
    void refreshNdi();
    void maybe_refresh_ndi(double max_age_s = 8.0);
    void on_ndi_discovery_done(const std::vector<video::NDISourceInfo>& sources);
    void on_ndi_discovery_finished(QObject* sender);
    // Interrupts a running discovery and waits a bounded time; one still running then is left to
    // finish on its own and deletes itself, never destroyed while it runs.
    void stop_discover_thread();

    // --- local cameras
    static QString camera_permission_denied_message();
    QString camera_permission_status() const;
    bool ensure_camera_permission(bool interactive = false);
    void handle_camera_permission_result();
    void refresh_camera_devices(bool interactive = false);
    // The first listing, made once a camera feed is shown: listing starts the multimedia back end,
    // which a show without cameras never needs.
    void ensure_camera_list();
    void refreshDevices();
    void setCurrentDeviceIndex(int index);

private:
    // The end of every edit of a source field: the error cleared, the state notified, the preview refreshed.
    void edited();
    void set_text_field(QString& field, const QString& value);

    VideoFeedSourcesDialog& dialog_;
    VideoSourceServices services_;
    FeedSourceDrafts drafts_;
    NdiSourcesModel* ndi_model_;
    NdiDiscoverThread* discover_thread_ = nullptr;
    double last_ndi_refresh_ts_ = 0.0;
    std::vector<video::LocalVideoDeviceInfo> camera_devices_;
    QStringList camera_names_;
    bool permission_pending_ = false;
    bool cameras_listed_ = false;
    QString source_error_text_;
    QString preview_text_ = QStringLiteral("No video feed configured.");
};

}  // namespace bl

Q_DECLARE_METATYPE(std::vector<bl::video::NDISourceInfo>)
