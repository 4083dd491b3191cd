/*
 * Joins the feed dialog's parts to the page and to each other. A page call enters a slot, runs in
 * one part, and reaches the other parts through the port overrides declared here, so the parts
 * need not know one another. A change is announced by one of the notify signals, after which QML
 * reads that signal's properties again, straight from the parts. The bridge keeps little state of
 * its own: the pending questions and the closed flag.
 */
#pragma once

// VideoFeedPageBridge: the feeds dialog as QML binds to it (videoFeedBridge). It holds the dialog's
// three parts, each a class of its own: the runtime (zone list, warm pool, preview session), the
// sources (drafts, record, texts, NDI discovery, cameras) and the PTZ section, and declares their
// properties and slots under the names the page uses. The bridge itself adds the dialog requests
// (alert, confirmation, input prompt) and the feed list editing: add, rename, delete, switch, save
// and cancel. Properties are computed on every read and change only through slots. GUI thread only.

#include "core/json_text.h"
#include "ui/shell/pending_questions.h"
#include "ui/feeds/video_feed_ptz.h"
#include "ui/feeds/video_feed_runtime.h"
#include "ui/feeds/video_feed_sources.h"
#include "ui/shell/settings_page_ports.h"

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace bl {

// A feed name as the list keeps it: the text form with surrounding white space removed; "" for
// null, false, zero and empty values.
QString norm_name(const json::Value& value);

// VideoFeedBridge, the QObject base, has to stay first in the list, as moc requires; the three
// dialog interfaces are what the parts call back into. The notify signals split the properties
// into groups, and a value that changes without its group's signal stays stale on the page. The
// three models are CONSTANT: QML may read the pointer once and keep it, so a model object must
// live as long as the bridge and change its contents through its own model signals.
class VideoFeedPageBridge final : public VideoFeedBridge,
                                  public VideoFeedRuntimeDialog,
                                  public VideoFeedSourcesDialog,
                                  public VideoFeedPtzDialog {
    Q_OBJECT
    Q_PROPERTY(QVariant zonesModel READ zonesModel CONSTANT)
    Q_PROPERTY(int currentZoneIndex READ currentZoneIndex NOTIFY _zoneChanged)
    Q_PROPERTY(QVariant zoneTabs READ zoneTabs NOTIFY _zoneChanged)
    Q_PROPERTY(bool hasZones READ hasZones NOTIFY _zoneChanged)
    Q_PROPERTY(bool canDeleteZone READ canDeleteZone NOTIFY _zoneChanged)
    Q_PROPERTY(QString protocol READ protocol NOTIFY _stateChanged)
    Q_PROPERTY(QVariant ndiSourcesModel READ ndiSourcesModel CONSTANT)
    Q_PROPERTY(QVariant ndiClients READ ndiClients NOTIFY _ndiChanged)
    Q_PROPERTY(QVariant ndiStreams READ ndiStreams NOTIFY _ndiChanged)
    Q_PROPERTY(int currentNdiClientIndex READ currentNdiClientIndex NOTIFY _ndiChanged)
    Q_PROPERTY(int currentNdiStreamIndex READ currentNdiStreamIndex NOTIFY _ndiChanged)
    Q_PROPERTY(int currentNdiBandwidthIndex READ currentNdiBandwidthIndex NOTIFY _ndiChanged)
    Q_PROPERTY(QString rtspHost READ rtspHost NOTIFY _stateChanged)
    Q_PROPERTY(QString rtspPort READ rtspPort NOTIFY _stateChanged)
    Q_PROPERTY(QString rtspUser READ rtspUser NOTIFY _stateChanged)
    Q_PROPERTY(QString rtspPassword READ rtspPassword NOTIFY _stateChanged)
    Q_PROPERTY(QString rtspStream READ rtspStream NOTIFY _stateChanged)
    Q_PROPERTY(bool rtspConnected READ rtspConnected NOTIFY _stateChanged)
    Q_PROPERTY(bool srtConnected READ srtConnected NOTIFY _stateChanged)
    Q_PROPERTY(QString srtMode READ srtMode NOTIFY _stateChanged)
    Q_PROPERTY(QString srtHost READ srtHost NOTIFY _stateChanged)
    Q_PROPERTY(QString srtPort READ srtPort NOTIFY _stateChanged)
    Q_PROPERTY(QString srtPassphrase READ srtPassphrase NOTIFY _stateChanged)
    Q_PROPERTY(QVariant deviceNames READ deviceNames NOTIFY _stateChanged)
    Q_PROPERTY(int currentDeviceIndex READ currentDeviceIndex NOTIFY _stateChanged)
    Q_PROPERTY(bool flipH READ flipH NOTIFY _stateChanged)
    Q_PROPERTY(bool flipV READ flipV NOTIFY _stateChanged)
    Q_PROPERTY(QString activeSection READ activeSection NOTIFY _ptzChanged)
    Q_PROPERTY(QString ptzHost READ ptzHost NOTIFY _ptzChanged)
    Q_PROPERTY(int ptzPort READ ptzPort NOTIFY _ptzChanged)
    Q_PROPERTY(QString ptzUser READ ptzUser NOTIFY _ptzChanged)
    Q_PROPERTY(QString ptzPassword READ ptzPassword NOTIFY _ptzChanged)
    Q_PROPERTY(QString ptzStatus READ ptzStatus NOTIFY _ptzChanged)
    Q_PROPERTY(bool ptzConnected READ ptzConnected NOTIFY _ptzChanged)
    Q_PROPERTY(QVariant ptzPresetsModel READ ptzPresetsModel CONSTANT)
    Q_PROPERTY(QVariant ptzPresetNames READ ptzPresetNames NOTIFY _ptzChanged)
    Q_PROPERTY(int currentPtzPresetIndex READ currentPtzPresetIndex NOTIFY _ptzChanged)
    Q_PROPERTY(QString ptzPresetName READ ptzPresetName NOTIFY _ptzChanged)
    Q_PROPERTY(double ptzSpeed READ ptzSpeed NOTIFY _ptzChanged)
    Q_PROPERTY(QString previewOverlayText READ previewOverlayText NOTIFY _previewChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY _previewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY _previewChanged)
    Q_PROPERTY(QString sourceErrorText READ sourceErrorText NOTIFY _stateChanged)
    Q_PROPERTY(QString ptzErrorText READ ptzErrorText NOTIFY _ptzChanged)
public:
    explicit VideoFeedPageBridge(QObject* parent = nullptr,
                                 VideoSourceServices services = VideoSourceServices::system());
    ~VideoFeedPageBridge() override;

    // The bridge owns the three parts; these pointers are valid until its destructor runs and must
    // not be deleted by the caller.
    VideoFeedRuntime* runtime() const { return runtime_; }
    VideoFeedSources* sources() const { return sources_; }
    VideoFeedPtzSection* ptz() const { return ptz_; }

    // --- property reads
    QVariant zonesModel() const;
    int currentZoneIndex() const;
    QVariant zoneTabs() const;
    bool hasZones() const { return !runtime_->zones().empty(); }
    // The last feed may be deleted too; the current index then becomes -1.
    bool canDeleteZone() const { return hasZones(); }
    // Also a port override, so a part that asks for the protocol gets the same draft value as the
    // page.
    QString protocol() const override { return sources_->drafts().protocol; }
    QVariant ndiSourcesModel() const;
    // The NDI lists and the positions in them share one signal, so the page reads them again
    // together and does not pair an old index with a new list.
    QVariant ndiClients() const { return sources_->ndi_clients(); }
    QVariant ndiStreams() const { return sources_->ndi_streams(); }
    int currentNdiClientIndex() const { return sources_->current_ndi_client_index(); }
    int currentNdiStreamIndex() const { return sources_->current_ndi_stream_index(); }
    int currentNdiBandwidthIndex() const { return sources_->current_ndi_bandwidth_index(); }
    // The RTSP, SRT and flip values come from the drafts, which are what the page is editing. They
    // can differ from the feed's stored record until a flush or a save writes them back.
    QString rtspHost() const { return sources_->drafts().rtsp_host; }
    QString rtspPort() const { return sources_->drafts().rtsp_port; }
    QString rtspUser() const { return sources_->drafts().rtsp_user; }
    QString rtspPassword() const { return sources_->drafts().rtsp_password; }
    QString rtspStream() const { return sources_->drafts().rtsp_stream; }
    bool rtspConnected() const { return sources_->drafts().rtsp_connected; }
    bool srtConnected() const { return sources_->drafts().srt_connected; }
    QString srtMode() const { return sources_->drafts().srt_mode; }
    QString srtHost() const { return sources_->drafts().srt_host; }
    QString srtPort() const { return sources_->drafts().srt_port; }
    QString srtPassphrase() const { return sources_->drafts().srt_passphrase; }
    QVariant deviceNames() const { return sources_->camera_names(); }
    int currentDeviceIndex() const { return sources_->current_device_index(); }
    bool flipH() const { return sources_->drafts().flip_h; }
    bool flipV() const { return sources_->drafts().flip_v; }
    QString activeSection() const { return ptz_->active_section(); }
    QString ptzHost() const { return ptz_->host(); }
    int ptzPort() const { return ptz_->port(); }
    QString ptzUser() const { return ptz_->user(); }
    QString ptzPassword() const { return ptz_->password(); }
    QString ptzStatus() const { return {}; }
    bool ptzConnected() const { return ptz_->connected(); }
    QVariant ptzPresetsModel() const;
    QVariant ptzPresetNames() const { return ptz_->preset_names(); }
    int currentPtzPresetIndex() const { return ptz_->current_preset_index(); }
    QString ptzPresetName() const { return ptz_->preset_name(); }
    double ptzSpeed() const { return ptz_->speed(); }
    QString previewOverlayText() const { return sources_->preview_text(); }
    QString statusText() const { return {}; }
    QString errorText() const { return {}; }
    // Kept apart from ptzErrorText so that each section shows its own failure; save picks one of
    // the two by the message's wording and clears both once validation has passed.
    QString sourceErrorText() const { return sources_->source_error_text(); }
    QString ptzErrorText() const { return ptz_->error_text(); }

    // --- what the host and the workspace call
    void set_manager(video::VideoFeedManager* manager) { runtime_->set_manager(manager); }
    void load_zones(const json::Value& zones) { runtime_->load_zones(zones); }
    json::Value flush_zones() { return runtime_->flush_zones(); }
    void auto_refresh_ndi() { sources_->maybe_refresh_ndi(); }
    void resume_preview() { runtime_->resume_preview(); }
    // Ends the session of the feed shown now; connected feeds left earlier are in the warm pool
    // and need release_warm_pool as well.
    void release_runtime() { runtime_->release_runtime(); }
    void release_warm_pool() { runtime_->release_warm_pool(); }
    // The final shutdown: besides releasing the pool and the runtime it sets closed_ for good,
    // stops the discovery thread and closes the PTZ part.
    void release_all();
    // Releases the runtime and the warm pool but leaves closed_, the discovery thread and the PTZ
    // part alone, so it does not end the bridge's life as release_all does.
    void prepare_close();
    // Why the current feed cannot be saved; none when it can (always, without feeds).
    std::optional<std::string> validation_error() const;
    bool closed() const override { return closed_; }

    // --- dialog requests
    void alert(const QString& title, const QString& body, const QString& severity = QStringLiteral("warning"));
    // Returns without waiting for the user: the callbacks are kept until the page calls
    // handleConfirmAccepted or handleConfirmRejected, so they must not capture locals by
    // reference.
    void confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                 const QString& confirm_label = QStringLiteral("Confirm"),
                 const QString& severity = QStringLiteral("danger"), std::function<void()> on_cancel = {});
    // on_accept judges the text: true ends the prompt, false keeps it waiting. It may therefore
    // run several times for one request.
    void input(const QString& title, const QString& label, const QString& placeholder, const QString& current_value,
               std::function<bool(const QString&)> on_accept);

    // --- feed list editing
    bool do_add_zone(const QString& name);
    // False when the name is empty or taken, after an alert; true also when there is no current
    // feed any more.
    bool do_rename_zone(const QString& name);
    static std::pair<QString, QString> delete_zone_confirm_payload(const json::Value& zone);
    // The feed is found by its id (by the recorded position only for a feed without one).
    void do_delete_zone(const QString& zone_id, int recorded_idx);

    // --- the ports
    json::Value current_cfg() const override { return sources_->current_cfg(); }
    json::Value draft_preview_cfg() const override { return sources_->draft_preview_cfg(); }
    void load_drafts(const json::Value& cfg) override;
    void clear_errors() override;
    // The one-line ports pass a call on to the part that owns the state. They add no guard, so an
    // exception goes back to the caller.
    void apply_preview_state() override { sources_->apply_preview_state(); }
    void set_preview_text(const QString& text) override { sources_->set_preview_text(text); }
    void set_source_error(const QString& text) override { sources_->set_source_error(text); }
    void clear_source_error() override { sources_->clear_source_error(); }
    void set_rtsp_connected(bool connected) override { sources_->set_rtsp_connected(connected); }
    bool flip_h() const override { return flipH(); }
    bool flip_v() const override { return flipV(); }
    // The notify signals belong to this object because its properties name them; the parts raise
    // them through these calls after changing what a property reads.
    void emit_state_changed() override { emit _stateChanged(); }
    void emit_zone_changed() override { emit _zoneChanged(); }
    void park_ptz() override;
    void release_ptz() override;
    bool loading() const override { return runtime_->loading(); }
    bool has_zones() const override { return hasZones(); }
    void refresh_preview() override { runtime_->refresh_preview(); }
    void push_flips(bool flip_h, bool flip_v) override { runtime_->push_flips(flip_h, flip_v); }
    json::Value current_ptz_cfg() const override { return ptz_->current_ptz_cfg(); }
    void apply_ptz_config(const json::Value& feed_cfg) override { ptz_->apply_ptz_config(feed_cfg); }
    void emit_ndi_changed() override { emit _ndiChanged(); }
    void emit_preview_changed() override { emit _previewChanged(); }
    void emit_ptz_changed() override { emit _ptzChanged(); }
    QString current_zone_id() const override { return runtime_->current_zone_id(); }

public slots:
    void handleConfirmAccepted();
    void handleConfirmRejected();
    // The result tells the page whether the prompt is done; false covers a refused text and an
    // exception alike.
    bool handleInputConfirmed(const QString& text);
    void handleInputRejected();
    void setPreviewItem(const QVariant& item);
    void addZone();
    void renameCurrentZone();
    void deleteCurrentZone();
    // Ignores the current index and any outside the list, so a repeated or empty selection does
    // not disturb the preview.
    void switchZone(int index);
    void save();
    void cancel();

    // --- sources
    void refreshNdi();
    // The source and PTZ slots hand their arguments to the part's method of the same name. QML
    // finds slots by name as well, so a rename has to be made in the part, here and on the page.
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
    void refreshDevices();
    void setCurrentDeviceIndex(int index);
    void setFlipH(bool value);
    void setFlipV(bool value);

    // --- PTZ
    void openVideoSection();
    void openPtzSection();
    void setPtzHost(const QString& value);
    // A variant, so the page may hand over text or a number; it is passed on unconverted, while
    // ptzPort reads back an int.
    void setPtzPort(const QVariant& value);
    void setPtzUser(const QString& value);
    void setPtzPassword(const QString& value);
    void setPtzSpeed(double value);
    void setPtzPresetName(const QString& value);
    void setCurrentPtzPresetIndex(int index);
    void connectPtz();
    void disconnectPtz();
    void refreshPtzPresets();
    void recallPreset(int index);
    void storePreset();
    void overwritePreset(int index);
    void startPtzMove(double pan, double tilt, double zoom);
    void stopPtzMove();

signals:
    // The type is written with its full namespace because moc records signal signatures as text.
    // The value is the whole feed list, which may be empty.
    void zones_saved(const bl::json::Value& zones);
    void cancelled();
    void _stateChanged();
    void _previewChanged();
    void _zoneChanged();
    void _ndiChanged();
    void _ptzChanged();
    // Needs no answer, unlike the two requests below, which leave a callback waiting in
    // questions_.
    void alertRequested(const QString& title, const QString& body, const QString& severity);
    void confirmRequested(const QString& title, const QString& body, const QString& confirmLabel,
                          const QString& severity);
    // For a new feed currentValue is empty and placeholder holds a suggestion; for a rename it is
    // the other way round.
    void inputRequested(const QString& title, const QString& label, const QString& placeholder,
                        const QString& currentValue);

private:
    // Add and switch: the drafts go into the zone, which stays warm when its source is connected.
    void leave_current_zone();
    // Slot bodies: an error is logged, never let through to QML.
    template <typename F>
    void guarded(const char* what, F&& fn);

    // Set once in the constructor and deleted in the destructor. The inline reads and ports above
    // use these pointers without a null check, so none of them may be called before the parts
    // exist or after they are gone.
    VideoFeedRuntime* runtime_;
    VideoFeedSources* sources_;
    VideoFeedPtzSection* ptz_;
    bool closed_ = false;
    // Holds the callbacks between a request signal and the page's answer. It is filled before the
    // signal is emitted, as a directly connected handler may answer while the emit is still
    // running.
    PendingQuestions questions_;
};

}  // namespace bl
