#include "core/project_io.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/sections.h"

#include <libdeflate.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string_view>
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

// The zlib stream (RFC 1950) of the text at level 6: the 0x78 0x9C header zlib itself writes for
// that level, so any zlib reader takes it. libdeflate does it in one pass over the whole buffer,
// about twice as fast as zlib and a little smaller.
std::string zlib_compress(std::string_view text, std::string head)
{
    const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> c(libdeflate_alloc_compressor(6),
                                                                                     libdeflate_free_compressor);
    if (!c)
        throw DataError("Could not compress the project", "out of memory");
    const std::size_t bound = libdeflate_zlib_compress_bound(c.get(), text.size());
    const std::unique_ptr<char[]> buf(new char[bound]);
    const std::size_t n = libdeflate_zlib_compress(c.get(), text.data(), text.size(), buf.get(), bound);
    if (n == 0)
        throw DataError("Could not compress the project", "compressed text larger than its bound");
    head.append(buf.get(), n);
    return head;
}

// The inflated text of a project file, in a buffer that is never filled with zeros first: its pages
// cost memory only as the text reaches them.
struct Inflated {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::string_view text() const { return {bytes.get(), size}; }
};

// One zlib stream; bytes after its end are ignored. libdeflate inflates whole buffers only, so the
// output room starts at a generous guess and grows fourfold while too small, up to the bound.
Inflated zlib_decompress(const char* data, std::size_t size)
{
    const auto corrupted = [](const std::string& why) {
        return StateError("Project file is corrupted or truncated.", why);
    };
    const std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
        libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    if (!d)
        throw corrupted("out of memory");
    // Project text packs to about a sixth; sixteen times leaves room for emptier shows.
    std::size_t room = std::clamp<std::size_t>(size * 16, std::size_t{1} << 20, MAX_PROJECT_TEXT_BYTES);
    for (;;) {
        Inflated out{std::unique_ptr<char[]>(new char[room]), 0};
        const libdeflate_result rc = libdeflate_zlib_decompress(d.get(), data, size, out.bytes.get(), room, &out.size);
        if (rc == LIBDEFLATE_SUCCESS)
            return out;
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE)
            throw corrupted("not one whole zlib stream (bad header, data or checksum, or cut short)");
        if (room == MAX_PROJECT_TEXT_BYTES)
            throw corrupted("inflates to more than " + std::to_string(MAX_PROJECT_TEXT_BYTES) + " bytes");
        room = std::min(room * 4, MAX_PROJECT_TEXT_BYTES);
    }
}

void fsync_dir(const std::filesystem::path& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The temporaries of saves. A save writes "<stem>.<16 lower-case hex digits>.tmp" beside the file,
// the stem being the file name; for a name too long to take the 21 bytes more within NAME_MAX, the
// stem is its longest head of whole UTF-8 characters that leaves room for "." and 8 hex digits of
// a hash of the whole name (so a head shared by two long names still tells their temporaries apart).
// Created with O_EXCL, so no two saves ever share one, and held under an exclusive flock from just
// after its creation until after the rename. A save killed half-way leaves its temporary, and the
// kernel drops the lock with the process. A later save of the same file removes such a leftover
// only when all of these hold, so that another process's save in flight is never touched:
//  - the name is exactly that pattern for this file name (nothing a user would name a file), and
//    not the file's own name;
//  - it is a regular file;
//  - it was last written more than a minute before this save's own temporary was created, both
//    stamps by the file system's clock: this covers the instant between a writer's open and flock;
//  - no process holds a flock on it: a save in flight always does;
//  - with that lock taken, the name still leads to the file just checked (not one renamed since).
// Leftovers named "<file name>.tmp", from builds that used one fixed name, are left alone: a user
// may have a file of that name.
constexpr std::string_view TMP_SUFFIX = ".tmp";
constexpr std::size_t TMP_TAG_DIGITS = 16;
constexpr std::size_t TMP_TAIL_BYTES = 1 + TMP_TAG_DIGITS + TMP_SUFFIX.size();
constexpr std::size_t NAME_MAX_BYTES = 255;
constexpr std::size_t STEM_HASH_DIGITS = 8;
constexpr std::time_t TMP_STALE_SECONDS = 60;

bool is_lower_hex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string temporary_stem(std::string_view file_name)
{
    if (file_name.size() + TMP_TAIL_BYTES <= NAME_MAX_BYTES)
        return std::string(file_name);
    std::size_t cut = NAME_MAX_BYTES - TMP_TAIL_BYTES - 1 - STEM_HASH_DIGITS;
    // Never inside a character: some file systems refuse names that are not UTF-8.
    while (cut > 0 && (static_cast<unsigned char>(file_name[cut]) & 0xC0) == 0x80)
        --cut;
    // FNV-1a: the same digits in every build, so leftovers of an earlier one are still found.
    std::uint32_t hash = 2166136261u;
    for (const char c : file_name)
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char digits[STEM_HASH_DIGITS + 1];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(hash));
    return std::string(file_name.substr(0, cut)) + "." + digits;
}

bool is_temporary_of(std::string_view entry, std::string_view file_name)
{
    const std::string stem = temporary_stem(file_name);
    if (entry == file_name || entry.size() != stem.size() + TMP_TAIL_BYTES || !entry.starts_with(stem) ||
        !entry.ends_with(TMP_SUFFIX) || entry[stem.size()] != '.')
        return false;
    return is_lower_hex(entry.substr(stem.size() + 1, TMP_TAG_DIGITS));
}

class SaveTemporary {
public:
    // Errors name `target`, the user's file, rather than the temporary they arose on.
    SaveTemporary(const std::filesystem::path& dir, const std::string& file_name, std::filesystem::path target)
        : target_(std::move(target))
    {
        std::random_device random;
        const std::string stem = temporary_stem(file_name);
        for (int attempt = 0;; ++attempt) {
            const std::uint64_t tag = (std::uint64_t{random()} << 32) ^ random();
            char digits[TMP_TAG_DIGITS + 1];
            std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(tag));
            path_ = dir / (stem + "." + digits + std::string(TMP_SUFFIX));
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0)
                break;
            if (errno != EEXIST || attempt == 8)
                throw FileError::from_errno(errno, target_.string(), "Cannot write project file");
        }
        // Where the file system offers no flock, the age rule alone keeps others away.
        ::flock(fd_, LOCK_EX);
        struct stat st{};
        created_ = ::fstat(fd_, &st) == 0 ? st.st_mtime : 0;
    }
    ~SaveTemporary()
    {
        if (!renamed_)
            ::unlink(path_.c_str());
        ::close(fd_);
    }
    SaveTemporary(const SaveTemporary&) = delete;
    SaveTemporary& operator=(const SaveTemporary&) = delete;

    void write_flushed(const std::string& bytes)
    {
        write_all(fd_, bytes, target_);
        // On disk before the rename, so that a crash leaves the old file or the whole new one.
        if (::fsync(fd_) != 0)
            throw FileError::from_errno(errno, target_.string(), "Cannot flush project file");
    }

    // The lock goes with the close after the rename, when the name no longer leads here.
    void rename_to(const std::filesystem::path& target)
    {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            throw FileError::from_errno(errno, target.string(), "Cannot replace project file");
        renamed_ = true;
    }

    // Best effort: a leftover that cannot be removed is no reason to fail the save.
    void remove_leftovers(const std::filesystem::path& dir, const std::string& file_name) const
    {
        if (created_ == 0)
            return;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec)) {
            const std::filesystem::path candidate = it->path();
            const std::string entry = candidate.filename().string();
            if (candidate.filename() == path_.filename() || !is_temporary_of(entry, file_name))
                continue;
            const int fd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0)
                continue;
            struct stat held{};
            struct stat named{};
            if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && created_ - held.st_mtime > TMP_STALE_SECONDS &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(candidate.c_str(), &named) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino)
                ::unlink(candidate.c_str());
            ::close(fd);
        }
    }

private:
    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::time_t created_ = 0;
    bool renamed_ = false;
};

void normalise_zones(Value& data)
{
    auto it = data.find(sections::ZONES);
    if (it == data.end() || it->is_null()) {
        data[sections::ZONES] = Value::array();
        return;
    }
    if (!it->is_array())
        throw StateError("Unsupported project file: 'zones' must be a list.");
    std::size_t index = 0;
    for (auto& zone : *it) {
        if (!zone.is_object())
            throw StateError("Unsupported project file: every zone must be an object.");
        std::string missing;
        for (std::string_view key : {sections::CANVAS_RECT, sections::CANVAS_Z}) {
            if (!zone.contains(key))
                missing += (missing.empty() ? "" : ", ") + std::string(key);
        }
        if (!missing.empty())
            throw StateError("Unsupported project file: a zone is missing required fields (" + missing + ").");
        if (!zone.contains(sections::CROP))
            zone[sections::CROP] = sections::zero_crop();
        if (!zone.contains(sections::ROTATION_DEG))
            zone[sections::ROTATION_DEG] = 0.0;
        if (!zone[sections::CROP].is_object())
            throw StateError("Unsupported project file: zone " + std::to_string(index) + " has an invalid 'crop' value.");
        ++index;
    }
}

void normalise_home_canvas(Value& data)
{
    auto it = data.find(sections::HOME_CANVAS);
    if (it == data.end() || !it->is_object()) {
        data[sections::HOME_CANVAS] = sections::default_home_canvas_section();
        it = data.find(sections::HOME_CANVAS);
    }
    // Only text names a mode; anything else is the automatic layout.
    std::string_view mode = sections::LAYOUT_AUTO;
    if (auto m = it->find(sections::LAYOUT_MODE); m != it->end() && m->is_string())
        mode = sections::layout_mode(m->get_ref<const std::string&>());
    (*it)[sections::LAYOUT_MODE] = mode;
}

void normalise_tracking(Value& data)
{
    auto it = data.find(sections::TRACKING);
    if (it == data.end() || it->is_null()) {
        data[sections::TRACKING] = sections::default_tracking_section();
        return;
    }
    if (!it->is_object())
        throw StateError("Unsupported project file: 'tracking' must be an object.");
}

}  // namespace

std::string utc_iso()
{
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return buf;
}

Value default_show_mode_section()
{
    Value show_mode = Value::object();
    show_mode["enabled"] = false;
    show_mode["mode"] = "standalone";
    show_mode["allowed_attrs"] = Value::array();
    return show_mode;
}

Value default_remote_section()
{
    Value remote = Value::object();
    remote["enabled"] = false;
    remote["name"] = DEFAULT_REMOTE_INSTANCE_NAME;
    remote["bind_host"] = "0.0.0.0";
    remote["control_port"] = CONTROL_PORT;
    remote["max_clients"] = 4;
    remote["password"] = "";
    remote["video_preset"] = "mid";
    remote["nic_name"] = "";
    remote["bind_ip"] = "";
    return remote;
}

Project Project::new_empty()
{
    Project p;
    Value& d = p.data_;
    d["app"] = PROJECT_APP_ID;
    d["schema_version"] = PROJECT_SCHEMA_VERSION;
    d["created_at"] = utc_iso();
    d["updated_at"] = utc_iso();
    d["network"] = nullptr;

    d["show_mode"] = default_show_mode_section();

    Value midi = Value::object();
    midi["enabled"] = false;
    midi["device_name"] = "";
    midi["bindings"] = Value::array();
    Value external = Value::object();
    external["midi"] = std::move(midi);
    external["dmx_in"] = Value{{"enabled", false}};
    d["external_mappings"] = std::move(external);

    d["remote"] = default_remote_section();

    d[sections::TRACKING] = sections::default_tracking_section();
    d[sections::HOME_CANVAS] = sections::default_home_canvas_section();
    d[sections::ZONES] = Value::array();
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
    // A leaf of the same type takes the value in place, a string or a float only where it differs
    // (a float by its bits, so that -0.0 still replaces 0.0): most of a stored section is as it was,
    // and a walk that reads it costs far less than one that assigns every leaf anew.
    if (dst.type() == src.type()) {
        switch (src.type()) {
        case T::boolean: dst.get_ref<Value::boolean_t&>() = src.get<Value::boolean_t>(); return;
        case T::number_integer:
            dst.get_ref<Value::number_integer_t&>() = src.get<Value::number_integer_t>();
            return;
        case T::number_unsigned:
            dst.get_ref<Value::number_unsigned_t&>() = src.get<Value::number_unsigned_t>();
            return;
        case T::number_float: {
            auto& d = dst.get_ref<Value::number_float_t&>();
            const auto v = src.get<Value::number_float_t>();
            if (std::memcmp(&d, &v, sizeof v) != 0)
                d = v;
            return;
        }
        case T::string: {
            auto& d = dst.get_ref<Value::string_t&>();
            const auto& v = src.get_ref<const Value::string_t&>();
            if (d != v)
                d = v;
            return;
        }
        case T::null: return;
        default: break;
        }
    }
    if (dst.type() == src.type() && dst.size() == src.size()) {
        if (src.type() == T::array) {
            auto& d = dst.get_ref<Value::array_t&>();
            const auto& s = src.get_ref<const Value::array_t&>();
            for (std::size_t i = 0; i < s.size(); ++i)
                assign_into(d[i], s[i]);
            return;
        }
        if (src.type() == T::object) {
            const auto d = dst.get_ref<Value::object_t&>().begin();
            const auto s = src.get_ref<const Value::object_t&>().begin();
            const auto n = static_cast<std::ptrdiff_t>(src.size());
            bool same_keys = true;
            for (std::ptrdiff_t i = 0; i < n && same_keys; ++i)
                same_keys = d[i].first == s[i].first;
            if (same_keys) {
                for (std::ptrdiff_t i = 0; i < n; ++i)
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
    data["updated_at"] = utc_iso();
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

void Project::set_section_without(const std::string& key, const Value& value, const std::string& left_out)
{
    if (!value.is_object() || !value.contains(left_out)) {
        set_section(key, value);
        return;
    }
    const auto& src = value.get_ref<const Value::object_t&>();
    auto it = data_.find(key);
    Value* stored = it != data_.end() && it->is_object() && it->size() + 1 == value.size() ? &*it : nullptr;
    if (stored) {
        bool equal = true;
        for (auto m = src.begin(); m != src.end() && equal; ++m) {
            if (m->first == left_out)
                continue;
            const auto found = stored->find(m->first);
            equal = found != stored->end() && json::equal(*found, m->second);
        }
        if (equal)
            return;
        // The same members in the same order: only the leaves that differ are written.
        auto& dst = stored->get_ref<Value::object_t&>();
        bool same_keys = true;
        auto d = dst.begin();
        for (auto m = src.begin(); m != src.end() && same_keys; ++m)
            if (m->first != left_out)
                same_keys = (d++)->first == m->first;
        if (same_keys) {
            d = dst.begin();
            for (auto m = src.begin(); m != src.end(); ++m)
                if (m->first != left_out)
                    assign_into((d++)->second, m->second);
        } else {
            stored = nullptr;
        }
    }
    if (!stored) {
        Value copy = Value::object();
        for (const auto& [k, v] : src)
            if (k != left_out)
                copy[k] = v;
        data_[key] = std::move(copy);
    }
    data_["updated_at"] = utc_iso();
    dirty_ = true;
}

void Project::adopt_section(const std::string& key, Value value) { data_[key] = std::move(value); }

std::optional<Value> Project::get_section(const std::string& key) const
{
    auto it = data_.find(key);
    if (it == data_.end())
        return std::nullopt;
    return *it;
}

const Value* Project::find_section(const std::string& key) const
{
    auto it = data_.find(key);
    return it == data_.end() ? nullptr : &*it;
}

Value Project::get_section(const std::string& key, Value fallback) const
{
    auto it = data_.find(key);
    return it == data_.end() ? std::move(fallback) : *it;
}

std::string Project::encode(const Value& data)
{
    const std::string text = json::dump(data, json::file_form());
    // A file that load would refuse is never written: it would replace a good one.
    if (text.size() > MAX_PROJECT_TEXT_BYTES)
        throw DataError("This project is too large to save (more than " + std::to_string(MAX_PROJECT_TEXT_BYTES >> 20) +
                        " MiB of text).");
    std::string head(FILE_MAGIC, 4);
    head.push_back(static_cast<char>(FILE_FORMAT_VERSION));
    return zlib_compress(text, std::move(head));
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

    const path dir = target->has_parent_path() ? target->parent_path() : path(".");
    const std::string file_name = target->filename().string();
    try {
        if (!had_created)
            data_["created_at"] = utc_iso();
        data_["updated_at"] = utc_iso();
        const std::string bytes = encode(data_);

        SaveTemporary tmp(dir, file_name, *target);
        tmp.remove_leftovers(dir, file_name);
        tmp.write_flushed(bytes);
        tmp.rename_to(*target);
    } catch (...) {
        restore_stamps();
        throw;
    }
    fsync_dir(dir);

    path_ = target;
    dirty_ = false;
}

Value Project::decode(const std::string& bytes)
{
    if (bytes.size() < 4 || std::memcmp(bytes.data(), FILE_MAGIC, 4) != 0)
        throw StateError("This file does not look like a Brightloom project.");
    if (bytes.size() < 5)
        throw StateError("Project file is corrupted or truncated.", "no format byte after the magic");
    const unsigned version = static_cast<unsigned char>(bytes[4]);
    if (version != FILE_FORMAT_VERSION)
        throw StateError("Unsupported project file format version: " + std::to_string(version) + ".");
    Value data = json::parse(zlib_decompress(bytes.data() + 5, bytes.size() - 5).text());
    if (!data.is_object())
        throw DataError("Project file does not hold a JSON object.");

    auto app = data.find("app");
    if (app == data.end() || !app->is_string() || app->get_ref<const std::string&>() != PROJECT_APP_ID)
        throw StateError("This file does not look like a Brightloom project (unexpected 'app' field).");

    const std::int64_t schema =
        loose::member_int(data, "schema_version", 0, "Project file has an unreadable schema_version: {value}.");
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
