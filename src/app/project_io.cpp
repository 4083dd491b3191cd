/*
 * Turns a project between its JSON object in memory and its file on disk. A file holds a 4-byte
 * magic, one format-version byte and a zlib stream of the JSON text. Loading goes through decode,
 * which checks the header, unpacks, parses, checks the app id and schema, then brings the zones,
 * home canvas and tracking sections into the shape the rest relies on. Saving encodes a stamped
 * copy and swaps it in through a temporary file, and the object takes on the new data, path and
 * clean state only after that swap. Edits go through set_section, which marks the project dirty
 * only on a real change.
 */
#include "app/project_io.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace bl {

using json::Value;

namespace {

log::Logger& logger() { return log::get_logger("project_io"); }

// Reads to end of file in 64 KiB chunks rather than trusting a size asked for beforehand; an empty
// file gives an empty string, which decode then rejects.
std::string read_file(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::from_errno(errno, file.string(), "Cannot open project file");
    std::string out;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first because close may overwrite errno, and the error must report the failed
            // read.
            const int err = errno;
            ::close(fd);
            throw FileError::from_errno(err, file.string(), "Cannot read project file");
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Loops because write may accept only part of the data: if 60 of 100 bytes go out, the next call
// starts at byte 60 with 40 left. The descriptor stays open on an error; closing it is the
// caller's job.
void write_all(int fd, const std::string& bytes, const std::filesystem::path& file)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::from_errno(errno, file.string(), "Cannot write project file");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string zlib_compress(const std::string& text)
{
    // compressBound gives the worst-case size. compress2 then overwrites size with the length
    // really used, and the resize below cuts off the unused tail, which would otherwise land in
    // the file as zero bytes.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                             static_cast<uLong>(text.size()), 6);
    if (rc != Z_OK)
        throw DataError("Could not compress the project", zError(rc));
    out.resize(size);
    return out;
}

// One zlib stream; bytes after its end are ignored.
std::string zlib_decompress(const char* data, std::size_t size)
{
    const auto corrupted = [](const std::string& why) {
        return StateError("Project file is corrupted or truncated.", why);
    };
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw corrupted("inflateInit failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    std::string out;
    char buf[1 << 16];
    int rc = Z_OK;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Besides damaged data this also catches a stream that asks for a preset dictionary.
        // Z_BUF_ERROR means no progress was possible, as when the input is empty or ended just as
        // the output buffer filled. Each throw after inflateInit is preceded by inflateEnd, which
        // frees zlib's state.
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "incomplete or truncated stream" : zError(rc));
            inflateEnd(&zs);
            throw corrupted(why);
        }
        out.append(buf, sizeof buf - zs.avail_out);
        // Input used up with room left in the output, yet no end marker: the stream was cut short.
        // A full output buffer does not count, since inflate may still hold data for another
        // round.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw corrupted("incomplete or truncated stream");
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// Makes the rename itself durable, since the new name lives in the directory and not in the file.
// A bare file name has no parent path, so the current directory is used. Failures are ignored: the
// file is already in place by then.
void fsync_parent(const std::filesystem::path& file)
{
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Missing or null zones become an empty list, and optional fields get neutral defaults. Position
// and stacking order have no sensible default, so a zone without them fails the whole load.
void normalise_zones(Value& data)
{
    auto it = data.find("zones");
    if (it == data.end() || it->is_null()) {
        data["zones"] = Value::array();
        return;
    }
    if (!it->is_array())
        throw StateError("Unsupported project file: 'zones' must be a list.");
    std::size_t index = 0;
    for (auto& zone : *it) {
        if (!zone.is_object())
            throw StateError("Unsupported project file: every zone must be an object.");
        std::string missing;
        // Collects the absent keys so that one error names them all, for example "canvas_rect,
        // canvas_z". Only presence is checked here, not the value's type.
        for (const char* key : {"canvas_rect", "canvas_z"}) {
            if (!zone.contains(key))
                missing += (missing.empty() ? "" : ", ") + std::string(key);
        }
        if (!missing.empty())
            throw StateError("Unsupported project file: a zone is missing required fields (" + missing + ").");
        if (!zone.contains("crop"))
            zone["crop"] = Value{{"left", 0.0}, {"top", 0.0}, {"right", 0.0}, {"bottom", 0.0}};
        if (!zone.contains("rotation_deg"))
            zone["rotation_deg"] = 0.0;
        // Checked after the default is filled in, so this fires only for a crop the file itself
        // supplied, an explicit null included.
        if (!zone["crop"].is_object())
            throw StateError("Unsupported project file: zone " + std::to_string(index) + " has an invalid 'crop' value.");
        ++index;
    }
}

// More forgiving than the other sections: a home_canvas that isn't an object is replaced instead
// of rejected, and a layout_mode other than "custom" in whatever letter case becomes "auto". Other
// keys of an existing object are kept.
void normalise_home_canvas(Value& data)
{
    auto it = data.find("home_canvas");
    if (it == data.end() || !it->is_object()) {
        data["home_canvas"] = _default_home_canvas_section();
        it = data.find("home_canvas");
    }
    bool custom = false;
    if (auto mode = it->find("layout_mode"); mode != it->end() && mode->is_string())
        custom = loose::lower(mode->get_ref<const std::string&>()) == "custom";
    (*it)["layout_mode"] = custom ? "custom" : "auto";
}

// Only an absent or null section gets the defaults; an existing object is left as it is, so
// readers can't count on every default key being there.
void normalise_tracking(Value& data)
{
    auto it = data.find("tracking");
    if (it == data.end() || it->is_null()) {
        data["tracking"] = _default_tracking_section();
        return;
    }
    if (!it->is_object())
        throw StateError("Unsupported project file: 'tracking' must be an object.");
}

}  // namespace

std::string _utc_iso()
{
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

Value _default_tracking_section()
{
    Value v = Value::object();
    v["trackers"] = Value::array();
    v["tracker_colors"] = Value::object();
    v["tracker_numbers"] = Value::object();
    v["tracker_visibility"] = Value::object();
    v["assignments"] = Value::object();
    v["topology_layout"] = Value::object();
    v["presets"] = Value::array();
    v["fixture_controls"] = Value::object();
    v["calibration"] = Value::object();
    return v;
}

Value _default_home_canvas_section()
{
    Value v = Value::object();
    v["layout_mode"] = "auto";
    return v;
}

Project Project::new_empty()
{
    Project p;
    Value& d = p.data_;
    d["app"] = PROJECT_APP_ID;
    d["schema_version"] = PROJECT_SCHEMA_VERSION;
    d["created_at"] = _utc_iso();
    d["updated_at"] = _utc_iso();
    d["network"] = nullptr;

    Value show_mode = Value::object();
    show_mode["enabled"] = false;
    show_mode["mode"] = "standalone";
    show_mode["allowed_attrs"] = Value::array();
    d["show_mode"] = std::move(show_mode);

    Value midi = Value::object();
    midi["enabled"] = false;
    midi["device_name"] = "";
    midi["bindings"] = Value::array();
    Value external = Value::object();
    external["midi"] = std::move(midi);
    external["dmx_in"] = Value{{"enabled", false}};
    d["external_mappings"] = std::move(external);

    Value remote = Value::object();
    remote["enabled"] = false;
    remote["name"] = DEFAULT_REMOTE_INSTANCE_NAME;
    remote["bind_host"] = "0.0.0.0";
    remote["control_port"] = 43992;
    remote["max_clients"] = 4;
    remote["password"] = "";
    remote["video_preset"] = "mid";
    d["remote"] = std::move(remote);

    d["tracking"] = _default_tracking_section();
    d["home_canvas"] = _default_home_canvas_section();
    d["zones"] = Value::array();
    d["fixture_library"] = Value::array();
    return p;
}

void Project::set_section(const std::string& key, Value value)
{
    // Storing null under an absent key therefore changes nothing: no key is added, the timestamp
    // stays and the project isn't marked dirty.
    static const Value missing = nullptr;  // a missing key counts as stored null
    auto it = data_.find(key);
    if (json::equal(it == data_.end() ? missing : *it, value))
        return;
    if (it == data_.end())
        data_[key] = std::move(value);
    else
        *it = std::move(value);
    data_["updated_at"] = _utc_iso();
    dirty_ = true;
}

// Returns a copy, so changes to it reach the project only through set_section. A stored null comes
// back as a null value, not as nullopt; the overload with a fallback makes the same distinction.
std::optional<Value> Project::get_section(const std::string& key) const
{
    auto it = data_.find(key);
    if (it == data_.end())
        return std::nullopt;
    return *it;
}

Value Project::get_section(const std::string& key, Value fallback) const
{
    auto it = data_.find(key);
    return it == data_.end() ? std::move(fallback) : *it;
}

std::string Project::encode(const Value& data)
{
    std::string out(_FILE_MAGIC, 4);
    out.push_back(static_cast<char>(_FILE_FORMAT_VERSION));
    out += zlib_compress(json::dump(data, json::file_form()));
    return out;
}

void Project::save(std::optional<path> file)
{
    const std::optional<path> target = file ? file : path_;
    if (!target)
        throw StateError("No project path set (use Save As).");

    // All stamping is done on a copy, so a save that throws leaves the data, path and dirty flag
    // as they were.
    Value data = data_;
    if (!data.contains("created_at"))
        data["created_at"] = _utc_iso();
    data["updated_at"] = _utc_iso();
    const std::string bytes = encode(data);

    // The temporary file sits beside the target, because rename replaces a file atomically only
    // within one filesystem. Until then the previous project file is untouched.
    path tmp = *target;
    tmp += ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileError::from_errno(errno, tmp.string(), "Cannot write project file");
    try {
        write_all(fd, bytes, tmp);
        // Must come before the rename; otherwise a power cut could leave the new name pointing at
        // contents that never reached the disk.
        if (::fsync(fd) != 0)
            throw FileError::from_errno(errno, tmp.string(), "Cannot flush project file");
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Checked because some filesystems report a failed write only at close.
    if (::close(fd) != 0)
        throw FileError::from_errno(errno, tmp.string(), "Cannot write project file");
    if (::rename(tmp.c_str(), target->c_str()) != 0)
        throw FileError::from_errno(errno, target->string(), "Cannot replace project file");
    fsync_parent(*target);

    data_ = std::move(data);
    path_ = target;
    dirty_ = false;
}

Value Project::decode(const std::string& bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), _FILE_MAGIC, 4) != 0)
        throw StateError("This file does not look like a Brightloom project.");
    if (bytes.size() < 5)
        throw StateError("Project file is corrupted or truncated.", "no format byte after the magic");
    // Through unsigned char, so that a byte above 127 is reported as, say, 200 and not as a
    // negative number wrapped to a huge one.
    const unsigned version = static_cast<unsigned char>(bytes[4]);
    if (version != _FILE_FORMAT_VERSION)
        throw StateError("Unsupported project file format version: " + std::to_string(version) + ".");
    const std::string text = zlib_decompress(bytes.data() + 5, bytes.size() - 5);
    Value data = json::parse(text);
    if (!data.is_object())
        throw DataError("Project file does not hold a JSON object.");

    auto app = data.find("app");
    if (app == data.end() || !app->is_string() || app->get_ref<const std::string&>() != PROJECT_APP_ID)
        throw StateError("This file does not look like a Brightloom project (unexpected 'app' field).");

    // Stays 0 when the key is absent, so the check for a positive schema below rejects that file
    // too.
    std::int64_t schema = 0;
    if (auto sv = data.find("schema_version"); sv != data.end()) {
        auto n = loose::to_int(*sv);
        if (!n)
            throw DataError("Project file has an unreadable schema_version: " + loose::repr(*sv) + ".");
        schema = *n;
    }
    if (schema <= 0)
        throw StateError("Project file is missing a valid schema_version.");
    if (schema > PROJECT_SCHEMA_VERSION)
        throw StateError("Project was saved by a newer version of Brightloom (schema " + std::to_string(schema) +
                         "). Please update the app.");
    // Only schema 1 gets here. The upgrade happens in memory alone; the file keeps its old schema
    // until the next save.
    if (schema < 2) {
        if (!data.contains("fixture_library"))
            data["fixture_library"] = Value::array();
        data["schema_version"] = 2;
        logger().info("Migrated project from schema v1 → v2 (fixture_library added).");
    }
    normalise_zones(data);
    normalise_home_canvas(data);
    normalise_tracking(data);
    return data;
}

Project Project::load(const path& file)
{
    Value data = decode(read_file(file));
    // The defaults of new_empty are replaced wholesale by the decoded data, so a section missing
    // from the file stays missing unless decode added it.
    Project p = new_empty();
    p.data_ = std::move(data);
    p.path_ = file;
    p.dirty_ = false;
    return p;
}

}  // namespace bl
