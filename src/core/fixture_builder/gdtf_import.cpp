#include "core/fixture_builder/gdtf_import.h"

#include "core/errors.h"
#include "core/fixture_builder/names.h"
#include "core/pformat.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace bl::fixture_builder {

namespace fs = std::filesystem;

namespace {

constexpr const char* INVALID_ARCHIVE = "Invalid GDTF file (not a valid zip archive).";
constexpr const char* NO_DESCRIPTION = "GDTF file has no XML description.";
constexpr const char* TOO_LARGE = "GDTF description is too large.";
constexpr const char* INVALID_XML = "Invalid XML inside GDTF file.";
constexpr const char* NO_MODES = "No importable DMX modes found in GDTF file.";

struct ArchiveDiscard {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct ErrorFini {
    void operator()(zip_error_t* e) const { zip_error_fini(e); }
};

// Damage to the archive itself, as opposed to a feature we cannot read or a failing disk.
bool is_format_error(int code)
{
    switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_CRC:
    case ZIP_ER_EOF:
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
    case ZIP_ER_MULTIDISK:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void throw_zip_error(zip_error_t* err, const fs::path& path)
{
    const int code = zip_error_code_zip(err);
    const std::string text = zip_error_strerror(err);
    if (is_format_error(code))
        throw DataError(INVALID_ARCHIVE, text);
    if (code == ZIP_ER_MEMORY)
        throw std::bad_alloc();
    if (zip_error_system_type(err) == ZIP_ET_SYS && zip_error_code_system(err) != 0)
        throw FileError::from_errno(zip_error_code_system(err), path.string(), "Cannot read GDTF file");
    throw DataError(text);
}

bool ends_with_lower(std::string_view name, std::string_view tail)
{
    if (name.size() < tail.size())
        return false;
    const auto end = name.substr(name.size() - tail.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = end[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i])
            return false;
    }
    return true;
}

[[noreturn]] void throw_too_large(std::size_t max_bytes)
{
    throw DataError(TOO_LARGE, "the description holds more than " + std::to_string(max_bytes) + " bytes");
}

std::int64_t saturating_shift(std::int64_t offset, std::size_t k, std::int64_t span)
{
    std::int64_t step = 0;
    std::int64_t out = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(k), span, &step) || __builtin_add_overflow(offset, step, &out))
        return std::numeric_limits<std::int64_t>::max();
    return out;
}

struct ChannelTemplate {
    std::vector<std::int64_t> offsets;
    std::string base_attr;
    std::optional<std::int64_t> default_;
    std::string geometry;
};

struct ExpandedChannel {
    std::vector<std::int64_t> offsets;
    const ChannelTemplate* source;
    std::optional<std::size_t> replica;
};

struct RawRow {
    const ChannelTemplate* source;
    std::int64_t coarse;
    std::optional<std::int64_t> fine;
    std::optional<std::size_t> replica;
};

struct PairHash {
    std::size_t operator()(const std::pair<std::string, std::size_t>& p) const
    {
        return std::hash<std::string>()(p.first) ^ (std::hash<std::size_t>()(p.second) * 0x9e3779b97f4a7c15ULL);
    }
};

// One DMX mode as a ModeDef, or nothing when none of its channels has an offset.
std::optional<ModeDef> build_mode(XmlNode mode, std::size_t number,
                                  const std::unordered_map<std::string, std::size_t>& geom_ref_counts)
{
    std::string name = _strip_text(mode.get_or_empty("Name"));
    if (name.empty())
        name = "Mode " + std::to_string(number);

    std::vector<ChannelTemplate> templates;
    std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> geom_range;  // lowest, highest offset
    for (XmlNode channel : _iter_tag(mode, "DMXChannel")) {
        ChannelTemplate t;
        t.offsets = _parse_offsets(channel.get_or_empty("Offset"));
        std::string raw_name = _extract_gdtf_attr_name(channel);
        if (raw_name.empty())
            raw_name = t.offsets.empty() ? std::string("channel") : "channel_" + std::to_string(t.offsets.front());
        t.base_attr = _map_gdtf_attribute(raw_name);
        t.default_ = _extract_gdtf_default(channel);
        t.geometry = _strip_text(channel.get_or_empty("Geometry"));
        if (!t.offsets.empty() && !t.geometry.empty()) {
            const auto [lo, hi] = std::minmax_element(t.offsets.begin(), t.offsets.end());
            const auto [it, added] = geom_range.try_emplace(t.geometry, *lo, *hi);
            if (!added) {
                it->second.first = std::min(it->second.first, *lo);
                it->second.second = std::max(it->second.second, *hi);
            }
        }
        templates.push_back(std::move(t));
    }

    // A geometry referenced several times repeats its channels once per instance, each instance
    // shifted by the block of channels one instance occupies.
    std::vector<ExpandedChannel> expanded;
    for (const ChannelTemplate& t : templates) {
        const auto refs = t.geometry.empty() ? geom_ref_counts.end() : geom_ref_counts.find(t.geometry);
        const std::size_t count = refs == geom_ref_counts.end() ? 0 : refs->second;
        if (!t.offsets.empty() && count >= 2) {
            const auto& [lo, hi] = geom_range.at(t.geometry);
            const std::int64_t span = std::max<std::int64_t>(1, hi - lo + 1);
            for (std::size_t k = 0; k < count; ++k) {
                ExpandedChannel e{{}, &t, k};
                e.offsets.reserve(t.offsets.size());
                for (std::int64_t off : t.offsets)
                    e.offsets.push_back(saturating_shift(off, k, span));
                expanded.push_back(std::move(e));
            }
        } else {
            expanded.push_back({t.offsets, &t, std::nullopt});
        }
    }

    // Offsets pair up as coarse then fine; an odd one out is an 8-bit row of its own.
    std::vector<RawRow> rows;
    for (const ExpandedChannel& e : expanded) {
        std::vector<std::int64_t> offsets;
        std::unordered_set<std::int64_t> seen;
        for (std::int64_t off : e.offsets) {
            if (off > 0 && seen.insert(off).second)
                offsets.push_back(off);
        }
        for (std::size_t i = 0; i < offsets.size(); i += 2) {
            RawRow row{e.source, offsets[i], std::nullopt, e.replica};
            if (i + 1 < offsets.size())
                row.fine = offsets[i + 1];
            rows.push_back(row);
        }
    }
    if (rows.empty())
        return std::nullopt;

    std::stable_sort(rows.begin(), rows.end(), [](const RawRow& a, const RawRow& b) {
        return std::pair(a.coarse, a.fine.value_or(0)) < std::pair(b.coarse, b.fine.value_or(0));
    });

    // Names are handed out in channel order, so the lower channel keeps the plain name.
    std::unordered_set<std::string> used_names;
    std::unordered_map<std::string, std::int64_t> base_counts;
    std::unordered_map<std::pair<std::string, std::size_t>, std::int64_t, PairHash> replica_counts;
    ModeDef out{name, 0, {}};
    std::int64_t highest = 0;
    for (const RawRow& row : rows) {
        const std::string base = _safe_attr_name(row.source->base_attr);
        std::string candidate;
        if (row.replica) {
            const std::int64_t count = ++replica_counts[{base, *row.replica}];
            candidate = base + "_px" + std::to_string(*row.replica + 1);
            if (count >= 2)
                candidate += "_" + std::to_string(count);
        } else {
            const std::int64_t count = ++base_counts[base];
            candidate = count == 1 ? base : base + "_" + std::to_string(count);
        }
        std::string attr = candidate;
        for (std::int64_t i = 2; used_names.count(attr); ++i)
            attr = candidate + "_" + std::to_string(i);
        used_names.insert(attr);

        const std::int64_t level = row.source->default_ ? *row.source->default_ : _auto_default(base);
        out.attrs.push_back(AttrDef{attr, row.coarse, row.fine, level});
        highest = std::max({highest, row.coarse, row.fine.value_or(0)});
    }

    std::int64_t footprint = 0;
    if (const std::string* raw = mode.get("DMXFootprint"); raw && !raw->empty()) {
        const auto value = _parse_int(*raw);
        if (!value)
            throw DataError(pformat("invalid literal for int() with base 10: %r", *raw));
        footprint = *value;
    }
    // A declared footprint smaller than the channels in use would let the patch place another
    // fixture on top of this one, so it never shrinks below the highest channel.
    out.channels = std::max(footprint, highest);
    return out;
}

}  // namespace

std::string read_gdtf_description(const fs::path& path, std::size_t max_bytes)
{
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        throw FileError::from_errno(errno, path.string(), "Cannot open GDTF file");
    struct stat st {};
    if (::fstat(fileno(fp), &st) != 0) {
        const int code = errno;
        std::fclose(fp);
        throw FileError::from_errno(code, path.string(), "Cannot open GDTF file");
    }
    if (S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        throw FileError::from_errno(EISDIR, path.string(), "Cannot open GDTF file");
    }
    // libzip would take an empty file for an empty archive; it holds no archive at all.
    if (st.st_size == 0) {
        std::fclose(fp);
        throw DataError(INVALID_ARCHIVE, "Not a zip archive");
    }

    zip_error_t error_storage;
    zip_error_init(&error_storage);
    const std::unique_ptr<zip_error_t, ErrorFini> error(&error_storage);
    zip_source_t* src = zip_source_filep_create(fp, 0, -1, error.get());
    if (!src) {
        std::fclose(fp);
        throw_zip_error(error.get(), path);
    }
    // From here the source owns the stream.
    std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open_from_source(src, ZIP_RDONLY, error.get()));
    if (!archive) {
        zip_source_free(src);
        throw_zip_error(error.get(), path);
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::pair<zip_uint64_t, std::string_view>> xml_entries;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name && ends_with_lower(name, ".xml"))
            xml_entries.emplace_back(static_cast<zip_uint64_t>(i), name);
    }
    if (xml_entries.empty())
        throw DataError(NO_DESCRIPTION);
    zip_uint64_t chosen = xml_entries.front().first;
    for (const auto& [index, name] : xml_entries) {
        if (ends_with_lower(name, "description.xml")) {
            chosen = index;
            break;
        }
    }

    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(archive.get(), chosen, 0, &info) != 0)
        throw_zip_error(zip_get_error(archive.get()), path);
    if ((info.valid & ZIP_STAT_SIZE) && info.size > max_bytes)
        throw_too_large(max_bytes);

    const std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive.get(), chosen, 0));
    if (!entry)
        throw_zip_error(zip_get_error(archive.get()), path);
    std::string bytes;
    if (info.valid & ZIP_STAT_SIZE)
        bytes.reserve(static_cast<std::size_t>(info.size));
    // The declared size may lie: never take in more than one byte past the limit.
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t room = max_bytes + 1 - bytes.size();
        const zip_int64_t n = zip_fread(entry.get(), buffer, std::min(sizeof buffer, room));
        if (n < 0)
            throw_zip_error(zip_file_get_error(entry.get()), path);
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > max_bytes)
            throw_too_large(max_bytes);
    }
    return bytes;
}

XmlNode _pick_fixture_node(XmlNode root)
{
    if (_local_tag(root.tag()) == "FixtureType")
        return root;
    for (XmlNode node : _iter_tag(root, "FixtureType"))
        return node;
    return root;
}

FixtureDef parse_gdtf_fixture(const fs::path& path)
{
    const std::string bytes = read_gdtf_description(path);
    const XmlDocument doc = [&] {
        try {
            return XmlDocument::parse(bytes);
        } catch (const XmlError& e) {
            throw DataError(INVALID_XML, e.what());
        }
    }();
    const XmlNode fixture = _pick_fixture_node(doc.root());

    const std::string manufacturer = _strip_text(fixture.get_or_empty("Manufacturer"));
    const std::string stem = path.stem().string();
    const std::string* given = nullptr;
    for (const char* key : {"Name", "LongName", "ShortName"}) {
        const std::string* v = fixture.get(key);
        if (v && !v->empty()) {
            given = v;
            break;
        }
    }
    std::string model = _strip_text(given ? *given : stem);
    if (model.empty())
        model = stem.empty() ? std::string("Imported Fixture") : stem;
    const std::string fixture_type_id = manufacturer.empty() ? _slug(model) : _slug(manufacturer) + "_" + _slug(model);

    std::unordered_map<std::string, std::size_t> geom_ref_counts;
    for (XmlNode ref : _iter_tag(fixture, "GeometryReference")) {
        std::string geometry = _strip_text(ref.get_or_empty("Geometry"));
        if (!geometry.empty())
            ++geom_ref_counts[geometry];
    }

    FixtureDef out{fixture_type_id, manufacturer, model, {}};
    std::size_t number = 0;
    for (XmlNode mode : _iter_tag(fixture, "DMXMode")) {
        if (auto built = build_mode(mode, ++number, geom_ref_counts))
            out.modes.push_back(std::move(*built));
    }
    if (out.modes.empty())
        throw DataError(NO_MODES);
    return out;
}

}  // namespace bl::fixture_builder
