/*
 * Keeps the PTZ drafts of the zone on screen and tracks which zone the single camera controller is
 * working for. A connect request is stored as pending with its zone and config; when the
 * controller reports a connection, the pending pair becomes the warm session, which is restored if
 * the user comes back to that zone with the same settings. Controller reports name no zone, so the
 * handlers use the pending and warm ids to decide whether a report concerns the visible zone.
 * Request state must therefore be stored before the controller is told to connect.
 */
#include "ui/feeds/video_feed_ptz.h"

#include "core/log.h"
#include "core/loose.h"
#include "ui/feeds/ptz_presets_model.h"
#include "ui/shell/page_variant.h"
#include "video/ptz_controller.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.video_feed_ptz"); }

std::string utf8(const QString& s) { return s.toStdString(); }
QString qtext(const std::string& s) { return QString::fromStdString(s); }

using loose::member_map;
using loose::member_text_if_truthy;

// Speed factors live in 0.1 .. 1.0; a value that is not a number is the default 0.5.
double clamp_speed_factor(double v)
{
    // Comparisons with NaN are false, so without this test std::min would keep its first argument
    // and NaN would come out as full speed, 1.0.
    if (std::isnan(v))
        return 0.5;
    return std::max(0.1, std::min(1.0, v));
}

int clamp_port(std::int64_t v)
{
    // Zero stands for "no port given"; current_ptz_cfg turns it into 80.
    if (v <= 0)
        return 0;
    // Limits the value to the int range before narrowing, so a huge input cannot wrap to a
    // negative port.
    return static_cast<int>(std::min<std::int64_t>(v, INT_MAX));
}

// Keeps only the object entries, in order, so later code can read members from each one. Input
// that is not an array gives an empty list.
json::Value preset_maps(const json::Value& presets)
{
    json::Value out = json::Value::array();
    if (presets.is_array())
        for (const json::Value& entry : presets)
            if (entry.is_object())
                out.push_back(entry);
    return out;
}

}  // namespace

VideoFeedPtzSection::VideoFeedPtzSection(VideoFeedPtzDialog& dialog, QObject* parent) : QObject(parent), dialog_(dialog)
{
    presets_model_ = new PtzPresetsModel(this);
    controller_ = new video::PtzController(this);
    // The controller's reports arrive from the event loop: nothing may escape from them.
    connect(controller_, &video::PtzController::status_changed, this, [this](const QString& text) {
        log::guarded(logger(), "PTZ status", [&] { on_ptz_status_changed(text); });
    });
    connect(controller_, &video::PtzController::connected_changed, this, [this](bool connected) {
        log::guarded(logger(), "PTZ connection report", [&] { on_ptz_connected_changed(connected); });
    });
    connect(controller_, &video::PtzController::presets_changed, this, [this](const json::Value& presets) {
        log::guarded(logger(), "PTZ preset list", [&] { on_ptz_presets_changed(presets); });
    });
}

video::PtzController* VideoFeedPtzSection::controller() const { return controller_; }
PtzPresetsModel* VideoFeedPtzSection::presets_model() const { return presets_model_; }

QString VideoFeedPtzSection::host() const { return host_; }
int VideoFeedPtzSection::port() const { return port_; }
QString VideoFeedPtzSection::user() const { return user_; }
QString VideoFeedPtzSection::password() const { return password_; }
bool VideoFeedPtzSection::connected() const { return connected_; }
QStringList VideoFeedPtzSection::preset_names() const { return presets_model_->names(); }
int VideoFeedPtzSection::current_preset_index() const { return current_preset_index_; }
QString VideoFeedPtzSection::preset_name() const { return preset_name_; }
double VideoFeedPtzSection::speed() const { return speed_; }
QString VideoFeedPtzSection::error_text() const { return error_text_; }
QString VideoFeedPtzSection::active_section() const { return active_section_; }

void VideoFeedPtzSection::notify()
{
    if (!quiet_)
        dialog_.emit_ptz_changed();
}

// Builds the record from trimmed drafts, so a host of " cam1 " and port 0 give host "cam1" and
// port 80. A blank host selects backend "none". The password is not trimmed, since spaces may
// belong to it. This record is also what current_ptz_is_warm compares, so its normalisation
// decides which edits count as a change.
json::Value VideoFeedPtzSection::current_ptz_cfg() const
{
    const int port = port_ > 0 ? port_ : 80;
    const std::string host = loose::strip_copy(utf8(host_));
    json::Value onvif = json::Value::object();
    onvif["host"] = host;
    onvif["port"] = port;
    onvif["username"] = loose::strip_copy(utf8(user_));
    onvif["password"] = utf8(password_);
    json::Value cfg = json::Value::object();
    cfg["backend"] = host.empty() ? "none" : "onvif";
    cfg["speed"] = speed_;
    cfg["onvif"] = std::move(onvif);
    return cfg;
}

void VideoFeedPtzSection::apply_ptz_config(const json::Value& feed_cfg)
{
    // The dialog emits once after the whole zone is applied.
    const bool was_quiet = quiet_;
    quiet_ = true;
    const json::Value ptz = member_map(feed_cfg, "ptz");
    const json::Value onvif = member_map(ptz, "onvif");

    host_ = qtext(member_text_if_truthy(onvif, "host"));
    port_ = clamp_port(loose::member_int(onvif, "port", 0));
    user_ = qtext(member_text_if_truthy(onvif, "username"));
    password_ = qtext(member_text_if_truthy(onvif, "password"));
    speed_ = clamp_speed_factor(loose::member_float(ptz, "speed", 0.5));

    preset_name_.clear();
    // Removes the previous zone's presets and connected state before deciding whether this zone
    // has a session to restore.
    set_ptz_visible_state(false);

    // With any warm session present the controller is left alone, even if that session belongs to
    // another zone or to other settings; configuring here would disturb the camera being kept. The
    // user then switches over through connectPtz.
    if (!restore_warm_ptz_session() && warm_zone_id_.isEmpty()) {
        json::Value cfg = current_ptz_cfg();
        controller_->configure(cfg);
        if (has_host()) {
            // Recorded before connect_backend so that a report from this attempt can be matched to
            // its zone, even after the user has moved on.
            pending_zone_id_ = dialog_.current_zone_id();
            pending_cfg_ = std::move(cfg);
            controller_->connect_backend();
        }
    }
    // Puts back the earlier value rather than false, so a call made during an already quiet
    // stretch does not end it.
    quiet_ = was_quiet;
}

bool VideoFeedPtzSection::has_host() const { return !loose::strip(utf8(host_)).empty(); }

bool VideoFeedPtzSection::current_ptz_is_warm() const
{
    return !warm_zone_id_.isEmpty() && warm_zone_id_ == dialog_.current_zone_id() &&
           json::equal(warm_cfg_, current_ptz_cfg());
}

bool VideoFeedPtzSection::restore_warm_ptz_session()
{
    if (!current_ptz_is_warm())
        return false;
    clear_ptz_error();
    set_ptz_visible_state(true, warm_presets_);
    return true;
}

// Pairs the current zone id with the current drafts, so it must run while both still describe the
// same zone. Does nothing unless connected with a host.
void VideoFeedPtzSection::cache_ptz_session()
{
    if (!connected_ || !has_host())
        return;
    warm_zone_id_ = dialog_.current_zone_id();
    warm_cfg_ = current_ptz_cfg();
    warm_presets_ = presets_;
}

// Clears the pending request as well as the warm session; a caller that needs the request to
// survive must save it first, as on_ptz_connected_changed does.
void VideoFeedPtzSection::clear_warm_ptz_session()
{
    warm_zone_id_.clear();
    pending_zone_id_.clear();
    warm_cfg_ = json::Value::object();
    pending_cfg_ = json::Value::object();
    warm_presets_ = json::Value::array();
}

// Omitting the presets empties the list. The selection goes to the first row, or to -1 when there
// is none, so a refreshed list also resets the user's choice.
void VideoFeedPtzSection::set_ptz_visible_state(bool connected, const std::optional<json::Value>& presets)
{
    connected_ = connected;
    presets_ = presets ? *presets : json::Value::array();
    presets_model_->reset_presets(presets_);
    current_preset_index_ = presets_.empty() ? -1 : 0;
    notify();
}

void VideoFeedPtzSection::set_ptz_error(const QString& text)
{
    // Unchanged text emits nothing, so clearing an error that is not shown is free.
    if (text == error_text_)
        return;
    error_text_ = text;
    notify();
}

void VideoFeedPtzSection::clear_ptz_error() { set_ptz_error(QString()); }

void VideoFeedPtzSection::set_active_section(const QString& section) { active_section_ = section; }

void VideoFeedPtzSection::release()
{
    // Runs before the disconnect so that a disconnected report arriving later finds no pending
    // request to put back.
    clear_warm_ptz_session();
    set_ptz_visible_state(false);
    controller_->disconnect_backend();
}

void VideoFeedPtzSection::close()
{
    try {
        controller_->close();
    } catch (...) {
        logger().log_error(log::Level::Debug, std::current_exception(), "Error closing PTZ controller");
    }
}

void VideoFeedPtzSection::openVideoSection()
{
    // One string holds the open section, so opening one closes the other; a second call on the
    // open section leaves none open.
    active_section_ = active_section_ == QLatin1String("video") ? QString() : QStringLiteral("video");
    notify();
}

void VideoFeedPtzSection::openPtzSection()
{
    active_section_ = active_section_ == QLatin1String("ptz") ? QString() : QStringLiteral("ptz");
    notify();
}

QString VideoFeedPtzSection::format_ptz_error(const QString& text)
{
    const QString msg = qtext(loose::strip_copy(utf8(text)));
    if (msg.isEmpty())
        return {};
    const QString lower = msg.toLower();
    static const char* const informational[] = {"ptz disabled.",    "onvif configured.", "connected to onvif camera",
                                                "loaded ",          "recalled preset ",  "stored preset ",
                                                "ptz disconnected."};
    // Matching uses the lower-case copy and prefixes only, so "Loaded 5 presets" gives no error
    // text, while a message with "loaded " further in still counts as an error.
    for (const char* prefix : informational)
        if (lower.startsWith(QLatin1String(prefix)))
            return {};
    auto has = [&lower](const char* word) { return lower.contains(QLatin1String(word)); };
    QString heading;
    // The first match wins, so specific causes come before the general one: "ONVIF connection
    // failed: not authorized" contains "auth" and gets the authentication heading, not "PTZ
    // connection failed."
    if (has("authority failure") || has("auth") || has("unauthorized"))
        heading = QStringLiteral("PTZ authentication failed.");
    else if (has("connection refused") || has("newconnectionerror"))
        heading = QStringLiteral("PTZ connection was refused.");
    else if (has("timed out") || has("timeout"))
        heading = QStringLiteral("PTZ connection timed out.");
    else if (has("onvif connection failed"))
        heading = QStringLiteral("PTZ connection failed.");
    else
        heading = QStringLiteral("PTZ error.");
    return heading + QStringLiteral("\n\nDetails: ") + msg;
}

void VideoFeedPtzSection::on_ptz_status_changed(const QString& text)
{
    const QString msg = format_ptz_error(text);
    if (msg.isEmpty())
        return;
    const QString zone = dialog_.current_zone_id();
    // A status carries no zone, so it is shown only when the visible zone has a pending request or
    // the warm session. Informational texts have already returned above and leave an earlier error
    // in place.
    if (pending_zone_id_ != zone && warm_zone_id_ != zone)
        return;
    logger().info("PTZ status for zone %s: %s", utf8(zone), utf8(msg));
    set_ptz_error(msg);
}

void VideoFeedPtzSection::on_ptz_connected_changed(bool connected)
{
    const QString zone = dialog_.current_zone_id();
    if (connected) {
        // The user may have changed zones while the camera was connecting. If A asked and B is now
        // visible, A becomes the warm zone and B is shown as disconnected.
        const QString target_zone = pending_zone_id_.isEmpty() ? zone : pending_zone_id_;
        json::Value target_cfg = (pending_cfg_.is_object() && !pending_cfg_.empty()) ? pending_cfg_ : current_ptz_cfg();
        warm_zone_id_ = target_zone;
        warm_cfg_ = std::move(target_cfg);
        pending_zone_id_.clear();
        pending_cfg_ = json::Value::object();
        if (target_zone == zone) {
            clear_ptz_error();
            // Presets may arrive before the connected report; on_ptz_presets_changed has then
            // stored them in warm_presets_, and they are shown here.
            set_ptz_visible_state(true, warm_presets_);
        } else {
            set_ptz_visible_state(false);
        }
        return;
    }
    // clear_warm_ptz_session also wipes the pending request, so it is copied and put back.
    // Otherwise a late report about an old session would erase the request connectPtz has just
    // recorded.
    const QString pending_zone = pending_zone_id_;
    const json::Value pending_cfg = pending_cfg_;
    const QString warm_zone = warm_zone_id_;
    clear_warm_ptz_session();
    if (!pending_zone.isEmpty()) {
        pending_zone_id_ = pending_zone;
        pending_cfg_ = pending_cfg;
    }
    if (warm_zone == zone) {
        set_ptz_visible_state(false);
    } else {
        // The lost session was not this zone's, so the preset list and selection stay as they are.
        connected_ = false;
        notify();
    }
}

void VideoFeedPtzSection::on_ptz_presets_changed(const json::Value& presets)
{
    const json::Value items = preset_maps(presets);
    const QString zone = dialog_.current_zone_id();
    // The owner of the list is the warm zone, else the pending one, else the visible one.
    QString target = warm_zone_id_;
    if (target.isEmpty())
        target = pending_zone_id_;
    if (target.isEmpty())
        target = zone;
    if (!target.isEmpty())
        warm_presets_ = items;
    // Shows the list only if it belongs to the visible zone and that zone is connected or
    // connecting. The connected flag is passed through unchanged: a preset list alone does not
    // mark the camera as connected.
    if (target == zone && (connected_ || pending_zone_id_ == target))
        set_ptz_visible_state(connected_, items);
}

void VideoFeedPtzSection::reconfigure_when_idle()
{
    clear_ptz_error();
    // While a session is shown or kept warm, edits stay in the drafts and the controller keeps its
    // config; connectPtz applies them later.
    if (!connected_ && warm_zone_id_.isEmpty())
        controller_->configure(current_ptz_cfg());
    // clear_ptz_error emits only if an error was showing, so the draft change needs its own
    // signal.
    notify();
}

void VideoFeedPtzSection::setPtzHost(const QString& value)
{
    host_ = value;
    reconfigure_when_idle();
}

void VideoFeedPtzSection::setPtzPort(const QVariant& value)
{
    port_ = clamp_port(loose::to_int(variant_to_json(value)).value_or(0));
    reconfigure_when_idle();
}

void VideoFeedPtzSection::setPtzUser(const QString& value)
{
    user_ = value;
    reconfigure_when_idle();
}

void VideoFeedPtzSection::setPtzPassword(const QString& value)
{
    password_ = value;
    reconfigure_when_idle();
}

void VideoFeedPtzSection::setPtzSpeed(double value)
{
    speed_ = clamp_speed_factor(value);
    reconfigure_when_idle();
}

void VideoFeedPtzSection::setPtzPresetName(const QString& value)
{
    preset_name_ = value;
    clear_ptz_error();
    notify();
}

void VideoFeedPtzSection::setCurrentPtzPresetIndex(int index)
{
    // An index outside the list becomes -1, meaning no selection.
    current_preset_index_ = (index >= 0 && index < static_cast<int>(presets_.size())) ? index : -1;
    clear_ptz_error();
    notify();
}

void VideoFeedPtzSection::connectPtz()
{
    if (!has_host()) {
        set_ptz_error(QStringLiteral("Enter the PTZ camera IP first."));
        return;
    }
    clear_ptz_error();
    // A session for another zone or other settings is dropped before the controller is configured
    // again. One that still matches is not disconnected first.
    if (!warm_zone_id_.isEmpty() && !current_ptz_is_warm()) {
        clear_warm_ptz_session();
        controller_->disconnect_backend();
    }
    json::Value cfg = current_ptz_cfg();
    controller_->configure(cfg);
    pending_zone_id_ = dialog_.current_zone_id();
    pending_cfg_ = std::move(cfg);
    controller_->connect_backend();
}

void VideoFeedPtzSection::disconnectPtz()
{
    clear_ptz_error();
    release();
}

void VideoFeedPtzSection::refreshPtzPresets()
{
    clear_ptz_error();
    controller_->refresh_presets();
}

void VideoFeedPtzSection::recallPreset(int index)
{
    clear_ptz_error();
    controller_->goto_preset(presets_model_->token_at(index));
}

void VideoFeedPtzSection::storePreset()
{
    clear_ptz_error();
    // Sends an empty token and false, where overwritePreset sends the row's token and true.
    controller_->store_preset(preset_name_, QString(), false);
}

void VideoFeedPtzSection::overwritePreset(int index)
{
    const QString token = presets_model_->token_at(index);
    QString name = qtext(loose::strip_copy(utf8(preset_name_)));
    // With no name typed, the preset keeps the name it already has in the list.
    if (name.isEmpty() && index >= 0 && index < static_cast<int>(presets_.size()))
        name = qtext(loose::strip_copy(member_text_if_truthy(presets_[static_cast<std::size_t>(index)], "name")));
    clear_ptz_error();
    controller_->store_preset(name, token, true);
}

void VideoFeedPtzSection::startPtzMove(double pan, double tilt, double zoom)
{
    // Scales by the current draft speed, so a speed change affects the next move without
    // reconnecting: pan 1.0 at speed 0.5 is sent as 0.5. Signs, and so directions, are kept.
    controller_->continuous_move(pan * speed_, tilt * speed_, zoom * speed_);
}

void VideoFeedPtzSection::stopPtzMove() { controller_->stop(); }

}  // namespace bl
