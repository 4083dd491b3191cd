/*
 * Runs the live half of the feed dialog: it keeps the zone list being edited and turns the current
 * zone's draft into one attached receiver. refresh_preview compares the draft's signature with the
 * last one, opens an edit session if needed and passes the manager's receiver to attach_receiver;
 * frames, status texts and events then return through queued links to the preview item and the
 * dialog's texts. The dialog and the warm pool attach under separate consumer names, so one can be
 * detached without the other. Releasing finds its zone through the current index, so it has to run
 * before the list or the index changes.
 */
#include "ui/feeds/video_feed_runtime.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/feeds/video_feed_sources.h"
#include "video/feeds/feed_manager.h"
#include "video/render/video_preview_item.h"

#include <QStringListModel>

#include <algorithm>
#include <vector>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.video_feed_runtime"); }

QString qs(const std::string& s) { return QString::fromStdString(s); }

// A member as text; "" for a missing, null or empty value.
QString member_qtext(const json::Value& map, const char* key) { return qs(loose::member_text_if_truthy(map, key)); }

// A zone's feed record; an empty map without a zone.
json::Value video_feed_of(const json::Value* zone)
{
    return zone ? loose::member_map(*zone, "video_feed") : json::Value::object();
}

QString norm_lower(const QString& s) { return s.trimmed().toLower(); }

}  // namespace

VideoFeedRuntime::VideoFeedRuntime(VideoFeedRuntimeDialog& dialog, QObject* parent)
    : QObject(parent), dialog_(dialog), zone_names_(new QStringListModel(this))
{
    // status_logged only compares elapsed times, so the clock has to run before the first status
    // text arrives.
    status_clock_.start();
    status_unlogged_timer_.setSingleShot(true);
    connect(&status_unlogged_timer_, &QTimer::timeout, this,
            [this] { log::guarded(logger(), "Receiver status count", [&] { log_unlogged_statuses(); }); });
}

// Cuts the signal links by their handles. Detaching from the manager is the work of
// release_runtime, park_runtime, commit_current and release_warm_pool.
VideoFeedRuntime::~VideoFeedRuntime()
{
    QObject::disconnect(frame_link_);
    QObject::disconnect(status_link_);
    QObject::disconnect(event_link_);
    QObject::disconnect(manager_link_);
    QObject::disconnect(item_link_);
}

// ---------------------------------------------------------------- zones

json::Value* VideoFeedRuntime::current_zone()
{
    // Checked on each call because set_current_idx stores any value, and load_zones uses -1 for an
    // empty list. The returned pointer leads into zones_, so it is stale once the list is replaced
    // or grows.
    if (current_idx_ < 0 || current_idx_ >= static_cast<int>(zones_.size()))
        return nullptr;
    return &zones_[static_cast<std::size_t>(current_idx_)];
}

const json::Value* VideoFeedRuntime::current_zone() const
{
    // The cast is sound because the other overload changes nothing; this way the range check
    // exists once.
    return const_cast<VideoFeedRuntime*>(this)->current_zone();
}

QString VideoFeedRuntime::current_zone_id() const
{
    const json::Value* zone = current_zone();
    return zone ? member_qtext(*zone, "id") : QString();
}

QString VideoFeedRuntime::zone_label(int index) const
{
    // The index is not checked here: callers pass one inside zones_. Index 0 without a "name"
    // gives "Feed 1", while a name that is null gives an empty label.
    const json::Value& zone = zones_[static_cast<std::size_t>(index)];
    if (!zone.is_object() || !zone.contains("name"))
        return QStringLiteral("Feed %1").arg(index + 1);
    const json::Value& name = zone["name"];
    return name.is_null() ? QString() : qs(loose::text_form(name));
}

void VideoFeedRuntime::set_manager(video::VideoFeedManager* manager)
{
    if (manager == manager_)
        return;
    // Has to come before manager_ changes: the pool's zones are attached to the old manager and
    // must be detached from that one.
    release_warm_pool();
    QObject::disconnect(manager_link_);
    manager_ = manager;
    if (manager_)
        manager_link_ = connect(manager_, &video::VideoFeedManager::receiver_replaced, this,
                                &VideoFeedRuntime::on_manager_receiver_replaced);
    // The signature describes a receiver of the former manager; without clearing it, an unchanged
    // draft could be taken as already shown.
    last_preview_signature_.clear();
    refresh_preview();
    sync_warm_pool();
}

void VideoFeedRuntime::load_zones(const json::Value& zones)
{
    const json::Value list = zones.is_array() ? zones : json::Value::array();
    json::Value ids = json::Value::array();
    for (const json::Value& z : list) {
        const QString id = z.is_object() ? member_qtext(z, "id") : QString();
        if (!id.isEmpty())
            ids.push_back(id.toStdString());
    }
    // Both releases need the old list: release_runtime looks up the zone to detach through
    // current_zone_id, which would name another zone once zones_ is replaced.
    release_warm_pool();
    release_runtime();
    if (manager_) {
        manager_->prune_zones(ids);
        manager_->reset_removed_zones();
    }
    zones_ = json::Value::array();
    // Entries that are no zone record are dropped: every zone operation expects a map.
    for (const json::Value& z : list)
        if (z.is_object())
            zones_.push_back(z);
    // The first zone becomes current; -1 makes current_zone return null when the list is empty.
    current_idx_ = zones_.empty() ? -1 : 0;
    reload_zone_names();
    load_current_zone();
    sync_warm_pool();
}

json::Value VideoFeedRuntime::flush_zones()
{
    // The drafts go into the current record first, so the returned list holds edits that have not
    // been flushed yet. Session and receiver are left as they are.
    flush_current_zone();
    return zones_;
}

void VideoFeedRuntime::resume_preview()
{
    sync_warm_pool();
    refresh_preview();
}

void VideoFeedRuntime::reload_zone_names()
{
    QStringList names;
    for (int i = 0; i < static_cast<int>(zones_.size()); ++i)
        names.append(zone_label(i));
    zone_names_->setStringList(names);
    dialog_.emit_zone_changed();
}

bool VideoFeedRuntime::zone_name_exists(const QString& name, const QString& exclude_zone_id) const
{
    // Names are compared trimmed and in lower case, so "Cam A " collides with "cam a". An empty
    // name counts as no duplicate.
    const QString needle = norm_lower(name);
    if (needle.isEmpty())
        return false;
    for (const json::Value& z : zones_) {
        if (!z.is_object())
            continue;
        // Leaves out the zone being renamed, which would otherwise collide with its own present
        // name.
        if (!exclude_zone_id.isEmpty() && member_qtext(z, "id") == exclude_zone_id)
            continue;
        const auto it = z.find("name");
        // A missing or null name becomes empty and cannot match, since the needle is not empty
        // here. The "Feed <n>" labels of unnamed zones are therefore not compared.
        const QString zname = it == z.end() || it->is_null() ? QString() : qs(loose::text_form(*it));
        if (norm_lower(zname) == needle)
            return true;
    }
    return false;
}

bool VideoFeedRuntime::should_warm(const json::Value& cfg, bool connected) { return source_live(cfg, connected); }

void VideoFeedRuntime::warm_zone(const json::Value* zone, bool connected)
{
    if (!manager_ || !zone || !zone->is_object())
        return;
    const QString id = member_qtext(*zone, "id");
    // A zone already in the set is not attached again, so one attach is paired with one detach in
    // unwarm_zone.
    if (id.isEmpty() || warm_zone_ids_.count(id.toStdString()))
        return;
    const json::Value cfg = video_feed_of(zone);
    if (!should_warm(cfg, connected))
        return;
    // The id is recorded after attach has returned, so an attach that throws leaves no entry
    // behind.
    manager_->attach(id.toStdString(), cfg, WARM_CONSUMER);
    warm_zone_ids_.insert(id.toStdString());
}

void VideoFeedRuntime::unwarm_zone(const QString& zone_id)
{
    if (zone_id.isEmpty())
        return;
    const std::string id = zone_id.toStdString();
    // Detaches only what warm_zone recorded; the id leaves the set even without a manager.
    if (warm_zone_ids_.count(id) && manager_)
        manager_->detach(id, WARM_CONSUMER);
    warm_zone_ids_.erase(id);
}

void VideoFeedRuntime::sync_warm_pool()
{
    if (!manager_)
        return;
    std::set<std::string> keep;
    // A copy of the ids from before this run, because warm_zone and unwarm_zone change the set
    // while the loops are working.
    const std::vector<std::string> before(warm_zone_ids_.begin(), warm_zone_ids_.end());
    for (const json::Value& z : zones_) {
        const QString id = member_qtext(z, "id");
        // The zones are judged as not connected, so RTSP and SRT zones do not enter `keep`: one
        // that warm_zone took in with `connected` true is dropped again by the next sync.
        if (id.isEmpty() || !should_warm(video_feed_of(&z), false))
            continue;
        keep.insert(id.toStdString());
        warm_zone(&z, false);
    }
    for (const std::string& id : before)
        if (!keep.count(id))
            unwarm_zone(qs(id));
}

void VideoFeedRuntime::release_warm_pool()
{
    // Copied because unwarm_zone erases from the set that would otherwise be walked.
    const std::vector<std::string> ids(warm_zone_ids_.begin(), warm_zone_ids_.end());
    for (const std::string& id : ids)
        unwarm_zone(qs(id));
}

void VideoFeedRuntime::flush_current_zone()
{
    // Replaces the whole "video_feed" record rather than merging into it, so keys the drafts do
    // not produce are gone afterwards.
    if (json::Value* zone = current_zone())
        (*zone)["video_feed"] = dialog_.current_cfg();
}

void VideoFeedRuntime::load_current_zone()
{
    // The flag belongs to the zone shown before; cleared, it lets refresh_preview open a session
    // for the new one.
    edit_session_active_ = false;
    const json::Value cfg = video_feed_of(current_zone());
    // While this is set, refresh_preview returns at once, so half-loaded drafts start no preview.
    // The one refresh comes below, when the drafts are complete.
    loading_ = true;
    try {
        dialog_.load_drafts(cfg);
    } catch (...) {
        // Left set after a failed load, the flag would keep refresh_preview from doing anything.
        loading_ = false;
        throw;
    }
    loading_ = false;
    dialog_.clear_errors();
    refresh_preview();
    dialog_.emit_zone_changed();
}

// ---------------------------------------------------------------- preview session

std::string VideoFeedRuntime::preview_refresh_signature(const QString& zone_id, const json::Value& draft)
{
    json::Value payload = json::Value::object();
    // The id is part of the signature, so two zones with equal settings still count as different
    // previews.
    payload["zone_id"] = zone_id.toStdString();
    payload["cfg"] = draft.is_object() ? draft : json::Value::object();
    return video::_cfg_signature(payload);
}

void VideoFeedRuntime::ensure_edit_session()
{
    if (edit_session_active_)
        return;
    const QString id = current_zone_id();
    if (!manager_ || id.isEmpty())
        return;
    // The session begins with the zone's stored record, not with the draft; the draft follows
    // through preview_draft. The flag is set afterwards, so a throwing begin_edit leaves no
    // session marked as open.
    manager_->begin_edit(id.toStdString(), video_feed_of(current_zone()), DIALOG_OWNER);
    edit_session_active_ = true;
}

// Brings the receiver in line with the drafts and may be called after any edit. Without a manager,
// a zone id or a draft that asks for a preview, it ends with no receiver; otherwise the order is
// session, draft, attach.
void VideoFeedRuntime::refresh_preview()
{
    if (loading_)
        return;
    dialog_.apply_preview_state();
    const QString id = current_zone_id();
    const json::Value draft = dialog_.draft_preview_cfg();
    if (!manager_ || id.isEmpty()) {
        last_preview_signature_.clear();
        attach_receiver(nullptr);
        return;
    }
    const std::string zone = id.toStdString();
    if (!preview_requested_for_cfg(draft)) {
        // Only the consumer is detached; the session flag stays set, so a later Connect in the
        // same zone goes on without another begin_edit.
        if (edit_session_active_)
            manager_->detach(zone, DIALOG_OWNER);
        last_preview_signature_.clear();
        attach_receiver(nullptr);
        return;
    }
    const std::string signature = preview_refresh_signature(id, draft);
    // All three conditions are needed: an unchanged draft is skipped only while a receiver is
    // there and the session is open, otherwise it is tried again.
    if (signature == last_preview_signature_ && receiver_ && edit_session_active_)
        return;
    ensure_edit_session();
    video::ReceiverPtr previewed = manager_->preview_draft(zone, draft, DIALOG_OWNER);
    if (!previewed) {
        // With no signature kept, the next refresh tries the same draft again.
        last_preview_signature_.clear();
        manager_->detach(zone, DIALOG_OWNER);
        attach_receiver(nullptr);
        return;
    }
    // The preview uses the receiver that attach returns; the one from preview_draft only shows
    // that the draft gave a receiver at all.
    video::ReceiverPtr attached = manager_->attach(zone, draft, DIALOG_OWNER);
    last_preview_signature_ = signature;
    attach_receiver(attached);
}

void VideoFeedRuntime::attach_receiver(const video::ReceiverPtr& receiver)
{
    // Keeps links, log counters and the last frame when the receiver has not changed.
    if (receiver == receiver_)
        return;
    QObject::disconnect(frame_link_);
    QObject::disconnect(status_link_);
    QObject::disconnect(event_link_);
    // The next receiver's texts are counted afresh.
    log_unlogged_statuses();
    // Makes status_logged begin a new second with the next text, whatever the former receiver used
    // up.
    status_second_start_ = -1;
    receiver_ = receiver;
    if (receiver_) {
        video::VideoReceiver* r = receiver_.get();
        frame_link_ = connect(
            r, &video::VideoReceiver::frame_ready, this,
            [this](qint64 seq, const QImage& image) {
                log::guarded(logger(), "Preview frame", [&] { on_frame_ready(seq, image); });
            },
            Qt::QueuedConnection);
        status_link_ = connect(
            r, &video::VideoReceiver::status_changed, this,
            [this](const QString& text) {
                log::guarded(logger(), "Receiver status", [&] { on_receiver_status(text); });
            },
            Qt::QueuedConnection);
        event_link_ = connect(
            r, &video::VideoReceiver::runtime_event, this,
            [this](const json::Value& event) {
                log::guarded(logger(), "Receiver event", [&] { on_receiver_runtime_event(event); });
            },
            Qt::QueuedConnection);
    } else {
        // Only the change to no receiver clears the picture. When one receiver follows another,
        // the last frame stays until the new one delivers.
        clear_preview_frame();
    }
}

void VideoFeedRuntime::clear_preview_frame()
{
    // Dropped first, so an item bound later does not show a picture of a source that is gone.
    last_frame_.reset();
    if (preview_item_) {
        try {
            preview_item_->clearFrame();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "clearFrame failed");
        }
    }
}

void VideoFeedRuntime::set_preview_item(QObject* item)
{
    auto* preview = qobject_cast<video::VideoPreviewItem*>(item);
    // Returns for the item already bound and for null while none is bound. An object of another
    // type casts to null and goes on, which drops the present item.
    if (preview == preview_item_.data() && (preview || !item))
        return;
    QObject::disconnect(item_link_);
    preview_item_ = preview;
    if (!preview)
        return;
    try {
        item_link_ = connect(preview, &QObject::destroyed, this, [this] { on_preview_item_destroyed(); });
        // A new item gets the flips and the last frame at once, so it need not wait for the next
        // frame or edit.
        preview->setFlipH(dialog_.flip_h());
        preview->setFlipV(dialog_.flip_v());
        if (last_frame_ && !last_frame_->isNull())
            preview->pushFrame(*last_frame_);
        else
            preview->clearFrame();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Failed to bind preview item");
        preview_item_ = nullptr;
    }
}

void VideoFeedRuntime::on_preview_item_destroyed() { preview_item_ = nullptr; }

void VideoFeedRuntime::push_flips(bool flip_h, bool flip_v)
{
    if (!preview_item_)
        return;
    preview_item_->setFlipH(flip_h);
    preview_item_->setFlipV(flip_v);
}

void VideoFeedRuntime::on_frame_ready(qint64, const QImage& image)
{
    // A queued frame can still arrive after its link was cut; dropping it keeps the cleared
    // preview empty.
    if (!receiver_)
        return;
    last_frame_ = image;
    if (preview_item_)
        preview_item_->pushFrame(*last_frame_);
    // A picture replaces the text, such as the one about connecting.
    dialog_.set_preview_text(QString());
}

void VideoFeedRuntime::on_receiver_status(const QString& raw)
{
    if (!receiver_)
        return;
    const QString trimmed = raw.trimmed();
    if (trimmed.isEmpty())
        return;
    // Masked before anything else uses it: the log, the error and the preview text all take this
    // form.
    const QString text = mask_receiver_text(trimmed);
    const QString protocol = dialog_.protocol();
    const QString zone = current_zone_id();
    // Called once per text, because the call itself counts it.
    const bool logged = status_logged();
    if (logged)
        logger().info("Video receiver status [%s zone=%s]: %s", protocol, zone, text);
    else if (status_unlogged_ == 1) {
        // The first unlogged text fixes zone and protocol for the summary line, which is written
        // later, when the dialog may show another zone.
        status_unlogged_zone_ = zone;
        status_unlogged_protocol_ = protocol;
    }
    const QString error = format_source_error(text, protocol);
    if (!error.isEmpty()) {
        if (logged)
            logger().info("Video source status for zone %s: %s", zone, error);
        // The error is shown even if the text was not logged; the limit applies to the log alone.
        dialog_.set_source_error(error);
        return;
    }
    // RTSP status texts stay out of the preview text; that protocol's state comes through
    // on_receiver_runtime_event.
    if (protocol != QLatin1String("rtsp"))
        dialog_.set_preview_text(text);
}

// The second begins with a text, not with the clock. With the start at 4000 ms, five texts are
// logged; a sixth at 4200 ms is counted and starts the timer for 4000 + 1000 - 4200 = 800 ms.
bool VideoFeedRuntime::status_logged()
{
    const qint64 now = status_clock_.elapsed();
    if (status_second_start_ < 0 || now - status_second_start_ >= 1000) {
        // Reports what the past second left over before the counting starts again.
        log_unlogged_statuses();
        status_second_start_ = now;
        status_lines_ = 0;
    }
    if (status_lines_ < STATUS_LINES_PER_SECOND) {
        ++status_lines_;
        return true;
    }
    // Only the first uncounted text starts the timer; restarting it with each one would keep
    // pushing the summary away.
    if (status_unlogged_++ == 0)
        status_unlogged_timer_.start(static_cast<int>(std::max<qint64>(0, status_second_start_ + 1000 - now)));
    return false;
}

void VideoFeedRuntime::log_unlogged_statuses()
{
    // Reached from the timer, from a new second or from a change of receiver; stopping the timer
    // and zeroing the count keep the line from being written twice.
    status_unlogged_timer_.stop();
    if (status_unlogged_ == 0)
        return;
    logger().info("Video receiver status [%s zone=%s]: %d more texts within a second not logged",
                  status_unlogged_protocol_, status_unlogged_zone_, status_unlogged_);
    status_unlogged_ = 0;
}

void VideoFeedRuntime::on_receiver_runtime_event(const json::Value& event)
{
    if (!receiver_ || !event.is_object())
        return;
    if (dialog_.protocol() != QLatin1String("rtsp"))
        return;
    const QString kind = qs(loose::member_text(event, "kind", ""));
    if (kind == QLatin1String("frame_ready")) {  // every frame: nothing else to read
        dialog_.clear_source_error();
        return;
    }
    // Shows the event's message only if format_source_error recognises an error in it; an empty or
    // harmless message leaves the present error text alone.
    auto show_error = [&] {
        const QString message = mask_receiver_text(member_qtext(event, "message"));
        if (message.isEmpty())
            return;
        const QString error = format_source_error(message, QStringLiteral("rtsp"));
        if (!error.isEmpty())
            dialog_.set_source_error(error);
    };
    if (kind == QLatin1String("startup_failed")) {
        // Set before refresh_preview below, which then reads a draft that is no longer connected
        // and detaches the receiver.
        dialog_.set_rtsp_connected(false);
        show_error();
        dialog_.emit_state_changed();
        refresh_preview();
    } else if (kind == QLatin1String("startup_connected")) {
        dialog_.set_rtsp_connected(true);
        dialog_.clear_source_error();
        dialog_.emit_state_changed();
    } else if (kind == QLatin1String("reconnect_failed") || kind == QLatin1String("stream_lost") ||
               kind == QLatin1String("reconnect_attempt")) {
        // A lost stream still counts as connected, so the preview stays requested and the receiver
        // stays attached through its attempts; only the error text tells of the trouble.
        dialog_.set_rtsp_connected(true);
        dialog_.emit_state_changed();
        show_error();
    }
}

void VideoFeedRuntime::on_manager_receiver_replaced(const QString& zone_id, const video::ReceiverPtr& receiver)
{
    // Replacements in other zones do not concern the preview.
    if (zone_id != current_zone_id())
        return;
    // Without this check a new receiver would bring pictures to a source the drafts hold as
    // disconnected.
    if (!preview_requested_for_cfg(dialog_.draft_preview_cfg()))
        return;
    attach_receiver(receiver);
}

void VideoFeedRuntime::park_runtime()
{
    dialog_.park_ptz();
    last_preview_signature_.clear();
    const QString id = current_zone_id();
    if (manager_ && !id.isEmpty()) {
        const json::Value draft = dialog_.draft_preview_cfg();
        // A draft that runs a preview is committed, any other is cancelled, and the dialog's
        // consumer leaves in both cases. release_runtime differs in that it cancels either way.
        if (preview_requested_for_cfg(draft))
            manager_->commit_edit(id.toStdString(), draft, DIALOG_OWNER);
        else
            manager_->cancel_edit(id.toStdString(), DIALOG_OWNER);
        manager_->detach(id.toStdString(), DIALOG_OWNER);
    }
    edit_session_active_ = false;
    attach_receiver(nullptr);
}

void VideoFeedRuntime::release_runtime()
{
    edit_session_active_ = false;
    last_preview_signature_.clear();
    dialog_.release_ptz();
    // The id is read while zones_ and the index still name the zone being given up; load_zones
    // depends on that.
    const QString id = current_zone_id();
    if (manager_ && !id.isEmpty()) {
        manager_->cancel_edit(id.toStdString(), DIALOG_OWNER);
        manager_->detach(id.toStdString(), DIALOG_OWNER);
    }
    attach_receiver(nullptr);
}

void VideoFeedRuntime::commit_current(const json::Value& cfg)
{
    const QString id = current_zone_id();
    if (manager_ && !id.isEmpty()) {
        // Commits the caller's `cfg`, not the drafts, and detaches after that, while the id still
        // names the same zone.
        manager_->commit_edit(id.toStdString(), cfg, DIALOG_OWNER);
        manager_->detach(id.toStdString(), DIALOG_OWNER);
    }
    // The session ended with the commit: the next preview opens a new one.
    edit_session_active_ = false;
    last_preview_signature_.clear();
    attach_receiver(nullptr);
}

}  // namespace bl
