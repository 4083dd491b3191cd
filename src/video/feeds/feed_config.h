#pragma once

// Reading a zone's feed configuration map for the feed manager: its protocol, whether it names a
// usable source, the fingerprints of the whole map and of the source it names, the key of a
// consumer, and the receiver factory. Everything here is free of state and callable from any thread.
//
// Receivers are shared: the manager, the consumers and the stopping set hold the same object. The
// last holder's release deletes it only once its thread has ended; a thread still running keeps it
// alive until then, since destroying a running thread aborts the program.

#include "core/json_text.h"
#include "video/base.h"

#include <QMetaType>

#include <functional>
#include <memory>
#include <string>

namespace bl::video {

using ReceiverPtr = std::shared_ptr<VideoReceiver>;

// Takes ownership of `receiver` (no Qt parent) under the deletion rule above.
ReceiverPtr adopt_receiver(VideoReceiver* receiver);

// The value of "protocol" as text, lower-cased and untrimmed; "" when absent.
std::string protocol_from_cfg(const json::Value& cfg);
std::string _protocol_from_cfg(const json::Value& cfg);

// One of "ndi", "rtsp", "srt", "camera".
bool is_known_protocol(const std::string& protocol);

// Whether the map names a source a receiver can be started for; never throws.
bool source_ready(const json::Value& cfg);

// 32 lower-case hex digits: MD5 of the canonical text of the protocol and the fields that identify
// the source (for an unknown protocol, of the protocol alone).
std::string source_signature_for_cfg(const json::Value& cfg);
std::string _source_signature(const json::Value& cfg);

// 32 lower-case hex digits: MD5 of the canonical text of the whole map (sorted keys at every depth).
std::string _cfg_signature(const json::Value& cfg);

// ["zone","consumer"] with no spaces: the key of one consumer on a zone's runtime.
std::string _consumer_key(const std::string& zone_id, const std::string& consumer_id);

// A started receiver of `protocol` ("rtsp", "srt", "ndi" or "camera", compared exactly) with the
// whole `cfg` handed in. Throws DataError "Unsupported video protocol: '<protocol>'" for any other.
ReceiverPtr make_receiver(const std::string& protocol, const json::Value& cfg);
ReceiverPtr _make_receiver(const std::string& protocol, const json::Value& cfg);

// How the manager makes its receivers; tests hand in receivers over their own seams.
using ReceiverFactory = std::function<ReceiverPtr(const std::string& protocol, const json::Value& cfg)>;

}  // namespace bl::video

Q_DECLARE_METATYPE(bl::video::ReceiverPtr)
