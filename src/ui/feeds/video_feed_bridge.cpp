/*
 * Carries out the feed dialog's list editing and passes the page's other calls on to the runtime,
 * source and PTZ parts. An edit that needs a name or a consent stores a callback in questions_ and
 * emits a request; the page's answer comes back through a handle slot, which hands it to
 * questions_. Adding and switching follow one order: write the drafts back and keep or drop the
 * session, move the index, then load the new feed. Saving validates first and emits a copy of the
 * list, while the close paths release the preview session and the warm pool.
 */
#include "ui/feeds/video_feed_bridge.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/feeds/ndi_sources_model.h"
#include "ui/feeds/ptz_presets_model.h"
#include "video/feeds/feed_manager.h"

#include <QStringListModel>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.video_feed_bridge"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A missing key, or a value that is no map, gives the fallback, but a key that holds null gives
// "": with the fallback "x", {} yields "x" and {"name": null} yields "".
QString text_member(const json::Value& map, const char* key, const QString& fallback = {})
{
    if (!map.is_object())
        return fallback;
    auto it = map.find(key);
    if (it == map.end())
        return fallback;
    return it->is_null() ? QString() : qs(loose::text_form(*it));
}

QString new_zone_id()
{
    // Id128 is the UUID as 32 hex digits without braces or dashes; the first eight are kept, so an
    // id is zone_ followed by eight digits.
    const QString hex = QUuid::createUuid().toString(QUuid::Id128);
    return QStringLiteral("zone_") + hex.left(8).toLower();
}

}  // namespace

QString norm_name(const json::Value& value)
{
    // The truth test comes first because 0 or false would otherwise go through the text form and
    // could pass for a name.
    if (!loose::truthy(value))
        return {};
    return qs(loose::text_form(value)).trimmed();
}

VideoFeedPageBridge::VideoFeedPageBridge(QObject* parent, VideoSourceServices services) : VideoFeedBridge(parent)
{
    // Each part gets this bridge both as its dialog port and as its QObject parent. The three
    // pointers have no initialiser, so a port call that reaches for another part is valid only
    // once that part has been made; the preview state is therefore applied last.
    runtime_ = new VideoFeedRuntime(*this, this);
    sources_ = new VideoFeedSources(*this, std::move(services), this);
    ptz_ = new VideoFeedPtzSection(*this, this);
    // The camera list is made when a camera feed is first shown or chosen (VideoFeedSources).
    sources_->apply_preview_state();
}

VideoFeedPageBridge::~VideoFeedPageBridge()
{
    // The parts call back into this object: they go while it is still whole.
    delete sources_;
    // Deleting a child takes it off its QObject parent's list, so the base destructor does not
    // delete it a second time.
    delete runtime_;
    delete ptz_;
}

template <typename F>
void VideoFeedPageBridge::guarded(const char* what, F&& fn)
{
    // The slots' lambdas capture by reference, so fn has to run before this returns and must not
    // be stored.
    log::guarded(logger(), what, std::forward<F>(fn));
}

// ---------------------------------------------------------------- reads

QVariant VideoFeedPageBridge::zonesModel() const
{
    // Cast to QObject* so that the variant holds the pointer type QML treats as an object.
    return QVariant::fromValue(static_cast<QObject*>(runtime_->zone_names()));
}

int VideoFeedPageBridge::currentZoneIndex() const { return hasZones() ? runtime_->current_idx() : -1; }

QVariant VideoFeedPageBridge::zoneTabs() const
{
    QVariantList tabs;
    for (int i = 0; i < static_cast<int>(runtime_->zones().size()); ++i)
        tabs.append(QVariantMap{{QStringLiteral("text"), runtime_->zone_label(i)}});
    return tabs;
}

QVariant VideoFeedPageBridge::ndiSourcesModel() const
{
    return QVariant::fromValue(static_cast<QObject*>(sources_->ndi_model()));
}

QVariant VideoFeedPageBridge::ptzPresetsModel() const
{
    return QVariant::fromValue(static_cast<QObject*>(ptz_->presets_model()));
}

// ---------------------------------------------------------------- dialog requests

void VideoFeedPageBridge::alert(const QString& title, const QString& body, const QString& severity)
{
    emit alertRequested(title, body, severity);
}

void VideoFeedPageBridge::confirm(const QString& title, const QString& body, std::function<void()> on_accept,
                                  const QString& confirm_label, const QString& severity,
                                  std::function<void()> on_cancel)
{
    questions_.ask_confirm(std::move(on_accept), std::move(on_cancel));
    emit confirmRequested(title, body, confirm_label, severity);
}

void VideoFeedPageBridge::input(const QString& title, const QString& label, const QString& placeholder,
                                const QString& current_value, std::function<bool(const QString&)> on_accept)
{
    // The prompt stays open after a refused name, for another try.
    questions_.ask_checked_input(std::move(on_accept));
    emit inputRequested(title, label, placeholder, current_value);
}

void VideoFeedPageBridge::handleConfirmAccepted()
{
    guarded("handleConfirmAccepted", [&] { questions_.accept(); });
}

void VideoFeedPageBridge::handleConfirmRejected()
{
    guarded("handleConfirmRejected", [&] { questions_.reject(); });
}

bool VideoFeedPageBridge::handleInputConfirmed(const QString& text)
{
    // This slot returns a value to the page, so it has its own try block instead of using guarded.
    try {
        return questions_.input_confirmed(text);
    } catch (...) {
        // The prompt stays waiting, as after a refusal.
        logger().log_error(log::Level::Error, std::current_exception(), "handleInputConfirmed failed");
        return false;
    }
}

void VideoFeedPageBridge::handleInputRejected() { questions_.input_rejected(); }

// ---------------------------------------------------------------- feed list

void VideoFeedPageBridge::setPreviewItem(const QVariant& item)
{
    guarded("setPreviewItem", [&] { runtime_->set_preview_item(item.value<QObject*>()); });
}

void VideoFeedPageBridge::leave_current_zone()
{
    // The index must still point at the feed being left, because the flush and the lookup below
    // work on the current zone.
    runtime_->flush_current_zone();
    const bool keep = sources_->is_source_connected();
    // Read after the flush, so warm_zone gets the record with the drafts in it. The pointer leads
    // into the zone list and must not be kept: do_add_zone appends to that list right after.
    const json::Value* outgoing = runtime_->current_zone();
    // Only a connected source is worth keeping: its feed goes to the warm pool and the runtime is
    // parked. Otherwise the runtime is released outright.
    if (keep && outgoing) {
        runtime_->warm_zone(outgoing, true);
        runtime_->park_runtime();
    } else {
        runtime_->release_runtime();
    }
}

void VideoFeedPageBridge::addZone()
{
    // Counts from the present size: with two feeds the hint is "Feed 3". It is a placeholder only,
    // and the field itself starts empty.
    const QString placeholder = QStringLiteral("Feed %1").arg(runtime_->zones().size() + 1);
    input(QStringLiteral("New Feed"), QStringLiteral("Feed name"), placeholder, QString(),
          [this](const QString& name) { return do_add_zone(name); });
}

bool VideoFeedPageBridge::do_add_zone(const QString& name)
{
    const QString clean = name.trimmed();
    if (clean.isEmpty()) {
        alert(QStringLiteral("Invalid Feed Name"), QStringLiteral("Feed name cannot be empty."));
        return false;
    }
    if (runtime_->zone_name_exists(clean)) {
        alert(QStringLiteral("Duplicate Feed"), QStringLiteral("Feed name must be unique."));
        return false;
    }
    // Comes only after both checks, so a refused name leaves the current feed and its preview as
    // they are.
    leave_current_zone();
    json::Value zone = json::Value::object();
    zone["id"] = new_zone_id().toStdString();
    zone["name"] = clean.toStdString();
    // Both members start as empty maps; as long as the calibration stays empty, deleting the feed
    // asks the plain question without a mesh or fixture warning.
    zone["video_feed"] = json::Value::object();
    zone["calibration"] = json::Value::object();
    runtime_->zones().push_back(std::move(zone));
    runtime_->set_current_idx(static_cast<int>(runtime_->zones().size()) - 1);
    runtime_->reload_zone_names();
    runtime_->load_current_zone();
    sources_->maybe_refresh_ndi();
    return true;
}

void VideoFeedPageBridge::renameCurrentZone()
{
    const json::Value* zone = runtime_->current_zone();
    if (!zone)
        return;
    input(QStringLiteral("Rename Feed"), QStringLiteral("Feed name"), QString(), text_member(*zone, "name"),
          [this](const QString& name) { return do_rename_zone(name); });
}

bool VideoFeedPageBridge::do_rename_zone(const QString& name)
{
    json::Value* zone = runtime_->current_zone();
    // True ends the prompt: with no current feed there is nothing left to rename, and another try
    // would not help.
    if (!zone)
        return true;
    const QString clean = name.trimmed();
    if (clean.isEmpty()) {
        alert(QStringLiteral("Invalid Feed Name"), QStringLiteral("Feed name cannot be empty."));
        return false;
    }
    // The feed's own id goes along so that the check can tell it from the others, and confirming
    // an unchanged name need not count as a duplicate.
    const QString id = runtime_->current_zone_id();
    if (runtime_->zone_name_exists(clean, id)) {
        alert(QStringLiteral("Duplicate Feed"), QStringLiteral("Feed name must be unique."));
        return false;
    }
    (*zone)["name"] = clean.toStdString();
    runtime_->reload_zone_names();
    return true;
}

std::pair<QString, QString> VideoFeedPageBridge::delete_zone_confirm_payload(const json::Value& zone)
{
    const QString name =
        zone.is_object() && zone.contains("name") ? text_member(zone, "name") : QStringLiteral("this feed");
    json::Value calibration = json::Value::object();
    if (zone.is_object() && zone.contains("calibration") && zone["calibration"].is_object())
        calibration = zone["calibration"];
    // A key that is present but false-ish counts as not filled: an empty list of mesh points gives
    // no mesh warning.
    auto filled = [&](const char* key) { return calibration.contains(key) && loose::truthy(calibration[key]); };
    // Fixtures are tested first because their text already covers the mesh; a feed with both gets
    // this one question.
    if (filled("completed_fixtures"))
        return {QStringLiteral("Delete Feed?"),
                QStringLiteral("'") + name +
                    QStringLiteral("' has fixture calibration.\nDeleting this feed will also remove its mesh and "
                                   "fixture calibration.\n\nContinue?")};
    if (filled("mesh_points"))
        return {QStringLiteral("Delete Feed?"),
                QStringLiteral("'") + name +
                    QStringLiteral("' has a calibration mesh.\nDeleting this feed will also remove its mesh.\n\n"
                                   "Continue?")};
    return {QStringLiteral("Delete Feed"),
            QStringLiteral("Delete feed '") + name + QStringLiteral("'? This cannot be undone.")};
}

void VideoFeedPageBridge::deleteCurrentZone()
{
    const json::Value* zone = runtime_->current_zone();
    if (!zone)
        return;
    const auto [title, body] = delete_zone_confirm_payload(*zone);
    // Id and position are copied for the callback, since the zone pointer may no longer be valid
    // when the answer comes.
    const QString zone_id = runtime_->current_zone_id();
    const int idx = runtime_->current_idx();
    confirm(
        title, body, [this, zone_id, idx] { do_delete_zone(zone_id, idx); }, QStringLiteral("Delete"));
}

void VideoFeedPageBridge::do_delete_zone(const QString& zone_id, int recorded_idx)
{
    // Sessions go before the record does. The runtime is released even when the deleted feed is
    // not the current one; load_current_zone at the end starts again from whichever feed is then
    // selected.
    runtime_->unwarm_zone(zone_id);
    runtime_->release_runtime();
    if (runtime_->manager() && !zone_id.isEmpty())
        runtime_->manager()->zone_removed(zone_id.toStdString());
    // By id: a confirmation answered after the list changed must not take another feed with it.
    json::Value& zones = runtime_->zones();
    // Stays -1 when no feed matches; then nothing is erased.
    int idx = -1;
    if (!zone_id.isEmpty()) {
        for (int i = 0; i < static_cast<int>(zones.size()); ++i)
            if (text_member(zones[static_cast<std::size_t>(i)], "id") == zone_id) {
                idx = i;
                break;
            }
    } else if (recorded_idx >= 0 && recorded_idx < static_cast<int>(zones.size()) &&
               text_member(zones[static_cast<std::size_t>(recorded_idx)], "id").isEmpty()) {
        // A feed without an id is removed only if the one now at the recorded position has none
        // either.
        idx = recorded_idx;
    }
    const int current = runtime_->current_idx();
    if (idx >= 0)
        zones.erase(zones.begin() + idx);
    const int count = static_cast<int>(zones.size());
    // Removing a feed before the current one shifts that one down: of four feeds with 2 current,
    // deleting 0 gives 1, which is the same feed. Deleting 2 itself keeps 2, now the feed that
    // moved up.
    int next = current;
    if (idx >= 0 && idx < current)
        --next;
    // The clamp covers deleting the last in the list: of three feeds with 2 current, deleting 2
    // leaves two, and min(2, 1) selects 1. With none left the index is -1.
    runtime_->set_current_idx(count == 0 ? -1 : std::max(0, std::min(next, count - 1)));
    runtime_->reload_zone_names();
    runtime_->load_current_zone();
}

void VideoFeedPageBridge::switchZone(int index)
{
    guarded("switchZone", [&] {
        const int count = static_cast<int>(runtime_->zones().size());
        // Choosing the current feed again must do nothing, or its preview would be taken down and
        // loaded anew; a page index of -1 or past the end is dropped as well.
        if (index == runtime_->current_idx() || index < 0 || index >= count)
            return;
        // Leave, move the index, load: with the index moved first, the old drafts would be flushed
        // into the new feed.
        leave_current_zone();
        runtime_->set_current_idx(index);
        runtime_->load_current_zone();
    });
}

std::optional<std::string> VideoFeedPageBridge::validation_error() const
{
    if (!runtime_->current_zone())
        return std::nullopt;
    try {
        // Only the thrown text matters here: the config is dropped, and unlike save this sets no
        // error text.
        sources_->validate_current_config();
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void VideoFeedPageBridge::save()
{
    guarded("save", [&] {
        json::Value* zone = runtime_->current_zone();
        json::Value cfg;
        // Without feeds there are no drafts to check: an empty list is saved as it is.
        if (zone) {
            try {
                // The config goes into the feed only once this has returned, so a failed save
                // leaves the stored one as it was.
                cfg = sources_->validate_current_config();
            } catch (const std::exception& e) {
                const QString msg = QString::fromUtf8(e.what());
                logger().info("VideoFeedBridge.save: validation failed: %s", msg);
                // The wording decides which section shows the error: "PTZ" must match in capitals,
                // "preset" in any case, so "Preset name is empty" goes to the PTZ section and
                // "Host is empty" to the sources.
                if (msg.contains(QLatin1String("PTZ")) || msg.toLower().contains(QLatin1String("preset")))
                    ptz_->set_ptz_error(msg);
                else
                    sources_->set_source_error(msg);
                return;
            }
            (*zone)["video_feed"] = cfg;
        }
        sources_->clear_source_error();
        ptz_->clear_ptz_error();
        logger().debug("VideoFeedBridge.save: emitting %d zone(s)", static_cast<int>(runtime_->zones().size()));
        runtime_->commit_current(cfg);
        ptz_->release();
        // A copy, so that a receiver which changes the live list, for example through load_zones,
        // does not alter the value it was handed.
        const json::Value copy = runtime_->zones();
        emit zones_saved(copy);
        // The saved feed runs on the canvas; the preview comes back with the next Connect,
        // Disconnect or source edit. A refresh here would open a session that a close drops at once.
        runtime_->release_warm_pool();
    });
}

void VideoFeedPageBridge::prepare_close()
{
    runtime_->release_runtime();
    runtime_->release_warm_pool();
}

void VideoFeedPageBridge::cancel()
{
    guarded("cancel", [&] {
        // Released before the signal, so receivers find the sessions already gone.
        prepare_close();
        emit cancelled();
    });
}

void VideoFeedPageBridge::release_all()
{
    // Set first: a part that asks closed() while it is being shut down below already gets true.
    closed_ = true;
    runtime_->release_warm_pool();
    runtime_->release_runtime();
    sources_->stop_discover_thread();
    ptz_->close();
}

// ---------------------------------------------------------------- ports

void VideoFeedPageBridge::load_drafts(const json::Value& cfg)
{
    // Loading a feed's drafts puts the page back on the video section, whichever was open before.
    ptz_->set_active_section(QStringLiteral("video"));
    sources_->apply_config(cfg);
}

void VideoFeedPageBridge::clear_errors()
{
    sources_->clear_source_error();
    ptz_->clear_ptz_error();
}

void VideoFeedPageBridge::park_ptz()
{
    // The session is cached rather than released, and only then is the section marked as not
    // visible.
    ptz_->cache_ptz_session();
    ptz_->set_ptz_visible_state(false);
}

void VideoFeedPageBridge::release_ptz() { ptz_->release(); }

// ---------------------------------------------------------------- forwarded slots

#define BL_FORWARD(part, name, ...) guarded(#name, [&] { part->name(__VA_ARGS__); })

// The macro logs under the slot's own name through #name, so the part's method must be called the
// same as the bridge's slot.
void VideoFeedPageBridge::refreshNdi() { BL_FORWARD(sources_, refreshNdi); }
void VideoFeedPageBridge::setProtocol(const QString& v) { BL_FORWARD(sources_, setProtocol, v); }
void VideoFeedPageBridge::setNdiClientIndex(int i) { BL_FORWARD(sources_, setNdiClientIndex, i); }
void VideoFeedPageBridge::setNdiStreamIndex(int i) { BL_FORWARD(sources_, setNdiStreamIndex, i); }
void VideoFeedPageBridge::setNdiBandwidthIndex(int i) { BL_FORWARD(sources_, setNdiBandwidthIndex, i); }
void VideoFeedPageBridge::setRtspHost(const QString& v) { BL_FORWARD(sources_, setRtspHost, v); }
void VideoFeedPageBridge::setRtspPort(const QString& v) { BL_FORWARD(sources_, setRtspPort, v); }
void VideoFeedPageBridge::setRtspUser(const QString& v) { BL_FORWARD(sources_, setRtspUser, v); }
void VideoFeedPageBridge::setRtspPassword(const QString& v) { BL_FORWARD(sources_, setRtspPassword, v); }
void VideoFeedPageBridge::setRtspStream(const QString& v) { BL_FORWARD(sources_, setRtspStream, v); }
void VideoFeedPageBridge::connectRtsp() { BL_FORWARD(sources_, connectRtsp); }
void VideoFeedPageBridge::disconnectRtsp() { BL_FORWARD(sources_, disconnectRtsp); }
void VideoFeedPageBridge::setSrtMode(const QString& v) { BL_FORWARD(sources_, setSrtMode, v); }
void VideoFeedPageBridge::setSrtHost(const QString& v) { BL_FORWARD(sources_, setSrtHost, v); }
void VideoFeedPageBridge::setSrtPort(const QString& v) { BL_FORWARD(sources_, setSrtPort, v); }
void VideoFeedPageBridge::setSrtPassphrase(const QString& v) { BL_FORWARD(sources_, setSrtPassphrase, v); }
void VideoFeedPageBridge::connectSrt() { BL_FORWARD(sources_, connectSrt); }
void VideoFeedPageBridge::disconnectSrt() { BL_FORWARD(sources_, disconnectSrt); }
void VideoFeedPageBridge::refreshDevices() { BL_FORWARD(sources_, refreshDevices); }
void VideoFeedPageBridge::setCurrentDeviceIndex(int i) { BL_FORWARD(sources_, setCurrentDeviceIndex, i); }
void VideoFeedPageBridge::setFlipH(bool v) { BL_FORWARD(sources_, setFlipH, v); }
void VideoFeedPageBridge::setFlipV(bool v) { BL_FORWARD(sources_, setFlipV, v); }

void VideoFeedPageBridge::openVideoSection() { BL_FORWARD(ptz_, openVideoSection); }
void VideoFeedPageBridge::openPtzSection() { BL_FORWARD(ptz_, openPtzSection); }
void VideoFeedPageBridge::setPtzHost(const QString& v) { BL_FORWARD(ptz_, setPtzHost, v); }
void VideoFeedPageBridge::setPtzPort(const QVariant& v) { BL_FORWARD(ptz_, setPtzPort, v); }
void VideoFeedPageBridge::setPtzUser(const QString& v) { BL_FORWARD(ptz_, setPtzUser, v); }
void VideoFeedPageBridge::setPtzPassword(const QString& v) { BL_FORWARD(ptz_, setPtzPassword, v); }
void VideoFeedPageBridge::setPtzSpeed(double v) { BL_FORWARD(ptz_, setPtzSpeed, v); }
void VideoFeedPageBridge::setPtzPresetName(const QString& v) { BL_FORWARD(ptz_, setPtzPresetName, v); }
void VideoFeedPageBridge::setCurrentPtzPresetIndex(int i) { BL_FORWARD(ptz_, setCurrentPtzPresetIndex, i); }
void VideoFeedPageBridge::connectPtz() { BL_FORWARD(ptz_, connectPtz); }
void VideoFeedPageBridge::disconnectPtz() { BL_FORWARD(ptz_, disconnectPtz); }
void VideoFeedPageBridge::refreshPtzPresets() { BL_FORWARD(ptz_, refreshPtzPresets); }
void VideoFeedPageBridge::recallPreset(int i) { BL_FORWARD(ptz_, recallPreset, i); }
void VideoFeedPageBridge::storePreset() { BL_FORWARD(ptz_, storePreset); }
void VideoFeedPageBridge::overwritePreset(int i) { BL_FORWARD(ptz_, overwritePreset, i); }
void VideoFeedPageBridge::startPtzMove(double p, double t, double z) { BL_FORWARD(ptz_, startPtzMove, p, t, z); }
void VideoFeedPageBridge::stopPtzMove() { BL_FORWARD(ptz_, stopPtzMove); }

#undef BL_FORWARD

}  // namespace bl
