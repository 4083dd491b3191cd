#include "core/project_io.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

namespace bl {

using json::Value;

namespace {

log::Logger& logger() { return log::get_logger("project_io"); }

std::string read_file(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileError::from_errno(errno, file.string(), "Cannot open project file");
    std::string out;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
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
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                             static_cast<uLong>(text.size()), 6);
    if (rc != Z_OK)
        throw DataError("Could not compress the project", zError(rc));
    out.resize(size);
    return out;
}

// One zlib stream; bytes after its end are ignored. Inflates straight into the result, fed in
// pieces that fit zlib's 32-bit counters.
std::string zlib_decompress(const char* data, std::size_t size)
{
    const auto corrupted = [](const std::string& why) {
        return StateError("Project file is corrupted or truncated.", why);
    };
    constexpr std::size_t max_piece = std::numeric_limits<uInt>::max();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw corrupted("inflateInit failed");
    // A first guess at the text size; a few megabytes of project text packs to about a fifth.
    std::string out(std::clamp<std::size_t>(size * 4, 1 << 16, std::size_t{64} << 20), '\0');
    std::size_t produced = 0;
    std::size_t fed = 0;
    int rc = Z_OK;
    do {
        if (zs.avail_in == 0 && fed < size) {
            const std::size_t piece = std::min(size - fed, max_piece);
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + fed));
            zs.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        if (produced == out.size())
            out.resize(out.size() * 2);
        const std::size_t room = std::min(out.size() - produced, max_piece);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            const std::string why = zs.msg ? zs.msg : (rc == Z_BUF_ERROR ? "incomplete or truncated stream" : zError(rc));
            inflateEnd(&zs);
            throw corrupted(why);
        }
        if (rc == Z_OK && zs.avail_in == 0 && fed == size && zs.avail_out != 0) {
            inflateEnd(&zs);
            throw corrupted("incomplete or truncated stream");
        }
    } while (rc != Z_STREAM_END);
    inflateEnd(&zs);
    out.resize(produced);
    return out;
}

void fsync_parent(const std::filesystem::path& file)
{
    const auto dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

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
        if (!zone["crop"].is_object())
            throw StateError("Unsupported project file: zone " + std::to_string(index) + " has an invalid 'crop' value.");
        ++index;
    }
}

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

namespace {

// Makes dst an exact copy of src (types and key order included), keeping dst's containers where
// both have the same shape: an edit of a few leaves in a large section then costs one walk instead
// of a deep copy plus freeing the old tree.
void assign_into(Value& dst, const Value& src)
{
    using T = Value::value_t;
    if (dst.type() == src.type() && dst.size() == src.size()) {
        if (src.type() == T::array) {
            auto& d = dst.get_ref<Value::array_t&>();
            const auto& s = src.get_ref<const Value::array_t&>();
            for (std::size_t i = 0; i < s.size(); ++i)
                assign_into(d[i], s[i]);
            return;
        }
        if (src.type() == T::object) {
            using Members = std::vector<Value::object_t::value_type>;
            auto& d = static_cast<Members&>(dst.get_ref<Value::object_t&>());
            const auto& s = static_cast<const Members&>(src.get_ref<const Value::object_t&>());
            bool same_keys = true;
            for (std::size_t i = 0; i < s.size() && same_keys; ++i)
                same_keys = d[i].first == s[i].first;
            if (same_keys) {
                for (std::size_t i = 0; i < s.size(); ++i)
                    assign_into(d[i].second, s[i].second);
                return;
            }
        }
    }
    dst = src;
}

// Stores value under key unless the stored member (a missing key counting as null) already equals
// it; true when it stored. An equal value is never copied. store(slot) replaces an existing member.
template <typename V, typename Store>
bool store_if_changed(Value& data, const std::string& key, V&& value, Store store)
{
    static const Value missing = nullptr;
    auto it = data.find(key);
    if (json::equal(it == data.end() ? missing : *it, value))
        return false;
    if (it == data.end())
        data[key] = std::forward<V>(value);
    else
        store(*it);
    data["updated_at"] = _utc_iso();
    return true;
}

}  // namespace

void Project::set_section(const std::string& key, const Value& value)
{
    if (store_if_changed(data_, key, value, [&](Value& slot) { assign_into(slot, value); }))
        dirty_ = true;
}

// A value given away is moved in whole: cheaper than a walk, since the old tree has to go either way.
void Project::set_section(const std::string& key, Value&& value)
{
    if (store_if_changed(data_, key, std::move(value), [&](Value& slot) { slot = std::move(value); }))
        dirty_ = true;
}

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

    // The stamps go into the document itself rather than into a copy of it (a large show is costly
    // to copy) and are taken back out if the save fails, so that a failure changes nothing.
    const bool had_created = data_.contains("created_at");
    std::optional<Value> old_updated;
    if (auto it = data_.find("updated_at"); it != data_.end())
        old_updated = *it;
    const auto restore_stamps = [&]() noexcept {
        if (old_updated)
            data_["updated_at"] = std::move(*old_updated);
        else
            data_.erase("updated_at");
        if (!had_created)
            data_.erase("created_at");
    };

    path tmp = *target;
    tmp += ".tmp";
    bool tmp_written = false;
    try {
        if (!had_created)
            data_["created_at"] = _utc_iso();
        data_["updated_at"] = _utc_iso();
        const std::string bytes = encode(data_);

        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw FileError::from_errno(errno, tmp.string(), "Cannot write project file");
        tmp_written = true;
        try {
            write_all(fd, bytes, tmp);
            // On disk before the rename, so that a crash leaves the old file or the whole new one.
            if (::fsync(fd) != 0)
                throw FileError::from_errno(errno, tmp.string(), "Cannot flush project file");
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (::close(fd) != 0)
            throw FileError::from_errno(errno, tmp.string(), "Cannot write project file");
        if (::rename(tmp.c_str(), target->c_str()) != 0)
            throw FileError::from_errno(errno, target->string(), "Cannot replace project file");
    } catch (...) {
        restore_stamps();
        if (tmp_written)
            ::unlink(tmp.c_str());
        throw;
    }
    fsync_parent(*target);

    path_ = target;
    dirty_ = false;
}

Value Project::decode(const std::string& bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), _FILE_MAGIC, 4) != 0)
        throw StateError("This file does not look like a Brightloom project.");
    if (bytes.size() < 5)
        throw StateError("Project file is corrupted or truncated.", "no format byte after the magic");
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
    Project p = new_empty();
    p.data_ = std::move(data);
    p.path_ = file;
    p.dirty_ = false;
    return p;
}

}  // namespace bl
