#pragma once

// The runtime half of the feed dialog: the dialog's own copy of the zone list with its current zone
// and name list, the bond to the feed manager, the warm pool of zones kept attached as "feed_setup"
// while another zone is edited, and the preview session: an edit session of the current zone owned
// by "dialog", the draft handed to the manager when its signature changes, the receiver whose
// frames, status texts and events drive the preview item and the dialog's texts. What the runtime
// needs of the dialog (its drafts, texts and PTZ section) is VideoFeedRuntimeDialog. GUI thread only;
// receivers reach it through queued connections.

#include "core/json_text.h"
#include "video/feeds/feed_config.h"
#include "video/render/video_preview_item.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <optional>
#include <set>
#include <string>

class QStringListModel;

namespace bl {

namespace video {
class VideoFeedManager;
}

inline constexpr const char* DIALOG_OWNER = "dialog";
inline constexpr const char* WARM_CONSUMER = "feed_setup";

class VideoFeedRuntimeDialog {
public:
    virtual ~VideoFeedRuntimeDialog() = default;
    // The drafts as the record a zone stores, and as the preview runs them.
    virtual json::Value current_cfg() const = 0;
    virtual json::Value draft_preview_cfg() const = 0;
    virtual QString protocol() const = 0;
    // A zone's record into the drafts and the PTZ section, the video section open.
    virtual void load_drafts(const json::Value& cfg) = 0;
    // The source error, then the PTZ error.
    virtual void clear_errors() = 0;
    virtual void apply_preview_state() = 0;
    virtual void set_preview_text(const QString& text) = 0;
    virtual void set_source_error(const QString& text) = 0;
    virtual void clear_source_error() = 0;
    virtual void set_rtsp_connected(bool connected) = 0;
    virtual bool flip_h() const = 0;
    virtual bool flip_v() const = 0;
    virtual void emit_state_changed() = 0;
    virtual void emit_zone_changed() = 0;
    // Leaving a connected zone: its PTZ session is kept warm, the section shows disconnected.
    virtual void park_ptz() = 0;
    // Giving a zone up: the PTZ session is forgotten and the camera disconnected.
    virtual void release_ptz() = 0;
};

class VideoFeedRuntime : public QObject {
    Q_OBJECT
public:
    explicit VideoFeedRuntime(VideoFeedRuntimeDialog& dialog, QObject* parent = nullptr);
    ~VideoFeedRuntime() override;

    // --- zones
    const json::Value& zones() const { return zones_; }
    json::Value& zones() { return zones_; }
    int current_idx() const { return current_idx_; }
    void set_current_idx(int idx) { current_idx_ = idx; }
    // The dialog's own record of the current zone, or null.
    json::Value* current_zone();
    const json::Value* current_zone() const;
    QString current_zone_id() const;
    QStringListModel* zone_names() const { return zone_names_; }
    // The name shown for the zone at `index` (its "name", or "Feed <n>" without one).
    QString zone_label(int index) const;

    video::VideoFeedManager* manager() const { return manager_; }
    void set_manager(video::VideoFeedManager* manager);
    void load_zones(const json::Value& zones);
    json::Value flush_zones();
    void resume_preview();

    void reload_zone_names();
    bool zone_name_exists(const QString& name, const QString& exclude_zone_id = {}) const;
    static bool should_warm(const json::Value& cfg, bool connected = false);
    void warm_zone(const json::Value* zone, bool connected = false);
    void unwarm_zone(const QString& zone_id);
    void sync_warm_pool();
    void release_warm_pool();
    const std::set<std::string>& warm_zone_ids() const { return warm_zone_ids_; }
    void flush_current_zone();
    void load_current_zone();
    bool loading() const { return loading_; }

    // --- preview session
    void refresh_preview();
    static std::string preview_refresh_signature(const QString& zone_id, const json::Value& draft);
    void ensure_edit_session();
    void attach_receiver(const video::ReceiverPtr& receiver);
    // An item that is no preview item binds nothing.
    void set_preview_item(QObject* item);
    void clear_preview_frame();
    void push_flips(bool flip_h, bool flip_v);
    void park_runtime();
    void release_runtime();
    // After Save: the dialog's session is committed with `cfg` and its consumer gone; without a
    // current zone only the receiver goes.
    void commit_current(const json::Value& cfg);

    const video::ReceiverPtr& receiver() const { return receiver_; }
    const std::optional<QImage>& last_frame() const { return last_frame_; }

    void on_manager_receiver_replaced(const QString& zone_id, const video::ReceiverPtr& receiver);
    void on_frame_ready(qint64 seq, const QImage& image);
    void on_receiver_status(const QString& text);
    void on_receiver_runtime_event(const json::Value& event);

    // Status texts a second of one receiver that are logged; the rest are counted in one line when
    // the second is over, so that a worker sending texts as fast as it can cannot fill the disk.
    static constexpr int STATUS_LINES_PER_SECOND = 5;

private:
    void on_preview_item_destroyed();
    // Whether this status text of the receiver is logged; counts it when not.
    bool status_logged();
    // The line that counts the texts not logged, if there were any.
    void log_unlogged_statuses();

    VideoFeedRuntimeDialog& dialog_;
    video::VideoFeedManager* manager_ = nullptr;
    QMetaObject::Connection manager_link_;
    json::Value zones_ = json::Value::array();
    int current_idx_ = 0;
    QStringListModel* zone_names_;
    std::set<std::string> warm_zone_ids_;
    bool loading_ = false;

    video::ReceiverPtr receiver_;
    QMetaObject::Connection frame_link_, status_link_, event_link_;
    QPointer<video::VideoPreviewItem> preview_item_;
    QMetaObject::Connection item_link_;
    std::optional<QImage> last_frame_;
    std::string last_preview_signature_;
    bool edit_session_active_ = false;

    QElapsedTimer status_clock_;
    qint64 status_second_start_ = -1;  // -1: no text of the receiver yet
    int status_lines_ = 0;
    int status_unlogged_ = 0;
    QString status_unlogged_zone_, status_unlogged_protocol_;
    QTimer status_unlogged_timer_;
};

}  // namespace bl
