#pragma once

// The PTZ section of the video feed dialog: the zone's camera settings as drafts and their "ptz"
// record, the camera's presets and error text as the dialog shows them, one warm camera session
// kept while the user works on other zones, and the user's camera actions, forwarded to the
// dialog's PtzController. The dialog's bridge holds one section and declares the QML properties
// and slots that read and call it. GUI thread only.

#include "core/json_text.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace bl {

namespace video {
class PtzController;
}
class PtzPresetsModel;

// What the PTZ section needs of the dialog that holds it.
class VideoFeedPtzDialog {
public:
    virtual ~VideoFeedPtzDialog() = default;
    // The id of the zone being edited; "" when no zone is selected.
    virtual QString current_zone_id() const = 0;
    // Emits the bridge's notify signal of every PTZ property.
    virtual void emit_ptz_changed() = 0;
};

class VideoFeedPtzSection : public QObject {
    Q_OBJECT
public:
    // Creates the presets model and the controller (children of this object) and connects the
    // controller's three signals to the handlers below. Configures and connects nothing.
    VideoFeedPtzSection(VideoFeedPtzDialog& dialog, QObject* parent = nullptr);

    video::PtzController* controller() const;
    PtzPresetsModel* presets_model() const;

    QString host() const;
    int port() const;
    QString user() const;
    QString password() const;
    bool connected() const;
    QStringList preset_names() const;
    int current_preset_index() const;
    QString preset_name() const;
    double speed() const;
    QString error_text() const;
    QString active_section() const;

    // The feed's "ptz" record built from the drafts.
    json::Value current_ptz_cfg() const;
    // Loads a whole video_feed record; then restores the warm session, leaves the controller
    // alone, or configures it and connects. Emits only through the visible-state change.
    void apply_ptz_config(const json::Value& feed_cfg);
    void set_ptz_error(const QString& text);
    void clear_ptz_error();
    // `presets` is a list of preset maps, as on_ptz_presets_changed keeps them.
    void set_ptz_visible_state(bool connected, const std::optional<json::Value>& presets = std::nullopt);
    void cache_ptz_session();
    void clear_warm_ptz_session();
    // "video" each time a zone is loaded; emits nothing.
    void set_active_section(const QString& section);
    // Drops the warm session, shows the section disconnected and disconnects the controller.
    void release();
    // Closes the controller; logs, never throws.
    void close();

    void setPtzHost(const QString& value);
    // A value that cannot be read as an integer stores 0.
    void setPtzPort(const QVariant& value);
    void setPtzUser(const QString& value);
    void setPtzPassword(const QString& value);
    void setPtzSpeed(double value);
    void setPtzPresetName(const QString& value);
    void setCurrentPtzPresetIndex(int index);
    void openVideoSection();
    void openPtzSection();
    void connectPtz();
    void disconnectPtz();
    void refreshPtzPresets();
    void recallPreset(int index);
    void storePreset();
    void overwritePreset(int index);
    void startPtzMove(double pan, double tilt, double zoom);
    void stopPtzMove();

    // The user-facing text for a controller status text; "" for the informational ones.
    static QString format_ptz_error(const QString& text);
    bool current_ptz_is_warm() const;
    bool restore_warm_ptz_session();

    // The controller's three signals land here.
    void on_ptz_status_changed(const QString& text);
    void on_ptz_connected_changed(bool connected);
    void on_ptz_presets_changed(const json::Value& presets);

    QString warm_zone_id() const { return warm_zone_id_; }
    QString pending_zone_id() const { return pending_zone_id_; }

private:
    // Whether the host draft names a host: the record built from the drafts then asks for a camera.
    bool has_host() const;
    void reconfigure_when_idle();
    void notify();

    VideoFeedPtzDialog& dialog_;
    PtzPresetsModel* presets_model_ = nullptr;
    video::PtzController* controller_ = nullptr;

    bool connected_ = false;
    QString error_text_;
    QString warm_zone_id_;
    json::Value warm_cfg_ = json::Value::object();
    json::Value warm_presets_ = json::Value::array();
    QString pending_zone_id_;
    json::Value pending_cfg_ = json::Value::object();
    QString host_;
    int port_ = 0;
    QString active_section_ = QStringLiteral("video");
    QString user_;
    QString password_;
    double speed_ = 0.5;
    json::Value presets_ = json::Value::array();
    QString preset_name_;
    int current_preset_index_ = -1;
    // Set while a zone's record is applied: the dialog announces the whole change once.
    bool quiet_ = false;
};

}  // namespace bl
