#pragma once

// What an SRT feed reads of its configuration, the digest by which its receiver decides to resend
// it, the SRT stream address and options, and the search for an external ffmpeg with SRT.

#include "core/json_text.h"

#include <map>
#include <optional>
#include <string>

namespace bl::video::srt {

inline constexpr int SRT_LATENCY_US = 20000;

// The four settings as the worker applies them: host and port trimmed, mode trimmed and lower-cased,
// passphrase exactly as given.
struct SrtSettings {
    std::string host;
    std::string port;
    std::string mode = "caller";
    std::string passphrase;
    bool operator==(const SrtSettings&) const = default;
};
SrtSettings read_settings(const json::Value& cfg);

// MD5 hex of [protocol, host, port, mode, passphrase] exactly as stored.
std::string _cfg_hash(const json::Value& cfg);

// The address FFmpeg opens ("srt://host:port", on 0.0.0.0 as listener) and the options it takes;
// the passphrase goes as an option, never in the address. Throws std::invalid_argument for a host
// or port that is not one.
struct SrtTarget {
    std::string url;
    std::map<std::string, std::string> options;
    std::string shown;  // "host:port" or "0.0.0.0:port"
};
SrtTarget srt_target(const SrtSettings& s);

// The first of the absolute candidates (ffmpeg on PATH, the package managers' folders) whose
// "-protocols" lists srt as a word; each probe is limited to 5 s.
std::optional<std::string> _find_ffmpeg_with_srt();
// Whether SRT feeds can be decoded here: the linked FFmpeg can demux what SRT carries (whether it has
// SRT itself the worker finds out when it connects), or else an external ffmpeg with SRT is found.
bool srt_is_available();

}  // namespace bl::video::srt
