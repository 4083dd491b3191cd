/*
 * Turns the "srt" section of a configuration into checked connection data and looks for an ffmpeg
 * program that can speak SRT. read_settings normalises the values, and srt_target then validates
 * them and builds the address and the option map, throwing on a bad host or port. _cfg_hash works
 * apart from both, on the raw values. Nothing is kept between calls except one compiled pattern,
 * so each search for ffmpeg starts its probes anew.
 */
#include "video/srt/srt_settings.h"

#include "core/log.h"
#include "core/loose.h"
#include "video/config_text.h"
#include "video/stream/stream_input.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <stdexcept>

namespace bl::video::srt {

namespace {

// A map that is no object and a missing key both give empty text, so adding an empty field leaves
// the digest unchanged. A stored null comes back as null.
json::Value member_or_empty(const json::Value& map, const char* key)
{
    if (!map.is_object())
        return "";
    const auto it = map.find(key);
    return it == map.end() ? json::Value("") : *it;
}

// The host is pasted into the URL, so characters such as '/', '?', '&' and '@' must not pass: they
// could end the host part or add options. Colons and brackets are let through for IPv6 literals.
bool valid_host(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

}  // namespace

SrtSettings read_settings(const json::Value& cfg)
{
    const json::Value srt = config_section(cfg, "srt");
    SrtSettings s;
    s.host = config_text(srt, "host");
    s.port = config_text(srt, "port");
    // One way everywhere: trimmed and lower-cased.
    s.mode = loose::lower(config_text(srt, "mode", "caller"));
    // Spaces may belong to a passphrase, so it bypasses the trimming of config_text; null counts
    // as none.
    const auto it = srt.find("passphrase");
    s.passphrase = it == srt.end() || it->is_null() ? "" : loose::text_form(*it);
    return s;
}

std::string _cfg_hash(const json::Value& cfg)
{
    const json::Value srt = config_section(cfg, "srt");
    // An array keeps the fields apart: host "a" with port "12" cannot digest like host "a1" with
    // port "2".
    const json::Value key = json::Value::array({member_or_empty(cfg, "protocol"), member_or_empty(srt, "host"),
                                                member_or_empty(srt, "port"), member_or_empty(srt, "mode"),
                                                member_or_empty(srt, "passphrase")});
    const std::string text = json::dump(key, json::signature_form());
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5).toHex().toStdString();
}

SrtTarget srt_target(const SrtSettings& s)
{
    const auto port = loose::to_int(std::string_view(s.port));
    // The port's text, not the parsed number, goes into the address, hence the digit check beside
    // the range check.
    if (!port || *port < 1 || *port > 65535 || s.port.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("Invalid SRT port: " + s.port);
    SrtTarget t;
    // An unknown mode, "file" for instance, becomes "caller" and therefore needs a valid host.
    std::string mode = s.mode == "listener" || s.mode == "rendezvous" ? s.mode : "caller";
    if (mode == "listener") {
        t.shown = "0.0.0.0:" + s.port;
    } else {
        if (!valid_host(s.host))
            throw std::invalid_argument("Invalid SRT host: " + s.host);
        t.shown = s.host + ":" + s.port;
    }
    t.url = "srt://" + t.shown;
    t.options = {{"mode", mode}, {"latency", std::to_string(SRT_LATENCY_US)}, {"transtype", "live"}};
    if (!s.passphrase.empty()) {
        t.options["passphrase"] = s.passphrase;
        t.options["pbkeylen"] = "16";
    }
    return t;
}

std::optional<std::string> _find_ffmpeg_with_srt()
{
    // Absolute paths only: a relative one would run whatever the working folder holds.
    std::vector<std::string> candidates;
    const QStringList path = qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts);
    for (const QString& dir : path) {
        if (!dir.startsWith('/'))
            continue;
        const QFileInfo exe(dir + "/ffmpeg");
        if (exe.isFile() && exe.isExecutable()) {
            candidates.push_back(exe.filePath().toStdString());
            // Only the first ffmpeg on PATH is a candidate; if it lacks SRT, the search goes on
            // with the fixed folders below.
            break;
        }
    }
    candidates.push_back("/opt/homebrew/bin/ffmpeg");
    candidates.push_back("/usr/local/bin/ffmpeg");
    // The word boundaries keep "srtp" in the protocol list from counting as "srt".
    static const QRegularExpression word("\\bsrt\\b");
    for (const std::string& c : candidates) {
        if (!QFileInfo(QString::fromStdString(c)).isFile())
            continue;
        QProcess probe;
        probe.start(QString::fromStdString(c), {"-protocols"});
        const bool ran = probe.waitForStarted(5000) && probe.waitForFinished(5000);
        if (!ran) {
            probe.kill();
            probe.waitForFinished(1000);
            log::get_logger("video.srt").debug("ffmpeg probe failed for %s", c);
            continue;
        }
        const QString out = QString::fromUtf8(probe.readAllStandardOutput() + probe.readAllStandardError());
        if (word.match(out).hasMatch())
            return c;
    }
    return std::nullopt;
}

// The linked library is asked first, so no process is started when it can demux MPEG-TS.
bool srt_is_available() { return stream_decoding_available("mpegts") || _find_ffmpeg_with_srt().has_value(); }

}  // namespace bl::video::srt
