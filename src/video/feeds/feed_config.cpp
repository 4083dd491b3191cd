#include "video/feeds/feed_config.h"

#include "core/errors.h"
#include "core/loose.h"
#include "video/feeds/feed_manager_log.h"
#include "video/local_camera.h"
#include "video/ndi/ndi_receiver.h"
#include "video/rtsp/rtsp_receiver.h"
#include "video/srt/srt_receiver.h"

#include <QCryptographicHash>

namespace bl::video {

namespace {

std::string md5_hex(const std::string& text)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

// A member of a protocol section as text: empty for an absent or empty value, else its text form,
// trimmed unless it is the passphrase, and lower-cased when it is the mode.
std::string field_text(const json::Value& section, const char* key)
{
    const auto it = section.find(key);
    if (it == section.end() || !loose::truthy(*it))
        return "";
    const std::string_view name(key);
    if (name == "passphrase")
        return loose::text_form(*it);
    std::string text = loose::strip_copy(loose::text_form(*it));
    return name == "mode" ? loose::lower(text) : text;
}

// The identity fields of each protocol, in signature order.
std::vector<const char*> identity_fields(const std::string& protocol)
{
    if (protocol == "ndi")
        return {"source_name", "client_name", "stream_name"};
    if (protocol == "rtsp")
        return {"url"};
    if (protocol == "srt")
        return {"host", "port", "mode", "passphrase"};
    if (protocol == "camera")
        return {"device_id", "name"};
    return {};
}

void dispose(VideoReceiver* receiver)
{
    if (!receiver->isRunning()) {
        delete receiver;
        return;
    }
    // Its thread has not ended: the object goes once the thread says so (on the receiver's own,
    // the GUI, thread). Until then it stays, stopped or not.
    feed_logger().debug("Receiver released while its thread runs; deleting it once it has finished: %s",
                        receiver_repr(receiver));
    QObject::connect(receiver, &QThread::finished, receiver, &QObject::deleteLater);
    if (!receiver->isRunning())
        receiver->deleteLater();
}

}  // namespace

ReceiverPtr adopt_receiver(VideoReceiver* receiver) { return ReceiverPtr(receiver, &dispose); }

std::string protocol_from_cfg(const json::Value& cfg) { return _protocol_from_cfg(cfg); }

std::string _protocol_from_cfg(const json::Value& cfg)
{
    if (!cfg.is_object())
        return "";
    const auto it = cfg.find("protocol");
    if (it == cfg.end())
        return "";
    return loose::lower(loose::text_form(*it));
}

bool is_known_protocol(const std::string& protocol)
{
    return protocol == "ndi" || protocol == "rtsp" || protocol == "srt" || protocol == "camera";
}

bool source_ready(const json::Value& cfg)
{
    const std::string protocol = _protocol_from_cfg(cfg);
    if (!is_known_protocol(protocol))
        return false;
    // The feed's own protocol entry; a malformed one reads as an empty map and names no source.
    const json::Value section = loose::member_map(cfg, protocol);
    if (protocol == "ndi")
        return !field_text(section, "source_name").empty();
    if (protocol == "rtsp")
        return !field_text(section, "url").empty();
    if (protocol == "srt") {
        if (field_text(section, "port").empty())
            return false;
        if (field_text(section, "mode") == "listener")
            return true;
        return !field_text(section, "host").empty();
    }
    return !field_text(section, "device_id").empty() || !field_text(section, "name").empty();
}

std::string source_signature_for_cfg(const json::Value& cfg) { return _source_signature(cfg); }

std::string _source_signature(const json::Value& cfg)
{
    const std::string protocol = _protocol_from_cfg(cfg);
    json::Value identity = json::Value::array({protocol});
    if (is_known_protocol(protocol)) {
        const json::Value section = loose::member_map(cfg, protocol);
        for (const char* field : identity_fields(protocol))
            identity.push_back(field_text(section, field));
    }
    return md5_hex(json::dump(identity, json::signature_form()));
}

std::string _cfg_signature(const json::Value& cfg)
{
    // The canonical text sorts the keys at every depth, so member order never counts.
    return md5_hex(json::dump(cfg.is_object() ? cfg : json::Value::object(), json::signature_form()));
}

std::string _consumer_key(const std::string& zone_id, const std::string& consumer_id)
{
    json::WriteOptions bare;
    bare.item_separator = ",";
    bare.key_separator = ":";
    bare.ensure_ascii = true;
    return json::dump(json::Value::array({zone_id, consumer_id}), bare);
}

ReceiverPtr make_receiver(const std::string& protocol, const json::Value& cfg) { return _make_receiver(protocol, cfg); }

ReceiverPtr _make_receiver(const std::string& protocol, const json::Value& cfg)
{
    ReceiverPtr receiver;
    if (protocol == "rtsp")
        receiver = adopt_receiver(new RTSPReceiverThread());
    else if (protocol == "srt")
        receiver = adopt_receiver(new SRTReceiverThread());
    else if (protocol == "ndi")
        receiver = adopt_receiver(new NDIReceiverThread());
    else if (protocol == "camera")
        receiver = adopt_receiver(new LocalCameraReceiverThread());
    else
        throw DataError("Unsupported video protocol: '" + protocol + "'");
    receiver->set_config(cfg);
    receiver->start();
    return receiver;
}

}  // namespace bl::video
