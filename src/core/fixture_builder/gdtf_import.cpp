#include "core/fixture_builder/gdtf_import.h"

#include "core/errors.h"
#include "core/fixture_builder/names.h"
#include "core/keyed_hash.h"
#include "core/log.h"
#include "core/loose.h"
#include "core/pformat.h"

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <bitset>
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

// A mode holds one DMX universe at most: a slot beyond it cannot be patched.
constexpr std::int64_t MAX_MODE_SLOTS = 512;

log::Logger& logger()
{
    static log::Logger& l = log::get_logger("core.fixture_builder");
    return l;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return std::numeric_limits<std::int64_t>::max();
    return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b)
{
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return std::numeric_limits<std::int64_t>::max();
    return out;
}

// A whole number above 0 as GDTF writes a break number or an address; 1 (GDTF's default) when
// the attribute is missing, unreadable or below 1.
std::int64_t positive_or_one(std::string_view raw)
{
    const auto value = _parse_int(raw);
    return value && *value >= 1 ? *value : 1;
}

// A Break's "DMXOffset", a DMX address: a whole number, or "universe.address" (universe 1
// holds 1..512). 1 (GDTF's default) when it is missing, unreadable or below 1.
std::int64_t dmx_address(std::string_view raw)
{
    const std::string text = _strip_text(raw);
    const auto dot = text.find('.');
    if (dot == std::string::npos)
        return positive_or_one(text);
    const auto universe = _parse_int(std::string_view(text).substr(0, dot));
    const auto address = _parse_int(std::string_view(text).substr(dot + 1));
    if (!universe || !address || *universe < 1 || *address < 1)
        return 1;
    return saturating_add(saturating_mul(*universe - 1, MAX_MODE_SLOTS), *address);
}

// A channel's "DMXBreak": a break number, or "Overwrite" (absent here): the geometry reference
// that instantiates the channel then says which break.
std::optional<std::int64_t> channel_break(XmlNode channel)
{
    const std::string raw = _strip_text(channel.get_or_empty("DMXBreak"));
    if (loose::casefold(raw) == "overwrite")
        return std::nullopt;
    return positive_or_one(raw);
}

// One "Break" of a geometry reference: the address of the referenced geometry's channels in one
// DMX break.
struct Break {
    std::int64_t number;
    std::int64_t offset;
};

// One "GeometryReference": the address of its instance in each break it names (the first Break
// for that number), and its last Break, which places "Overwrite" channels.
struct Reference {
    std::unordered_map<std::int64_t, std::int64_t> offsets;
    std::optional<Break> last;
};

// The "GeometryReference"s naming one geometry, in document order, with their breaks.
struct ReferencedGeometry {
    std::vector<Reference> refs;
    // For "Overwrite" channels the last Break of a reference decides: reference indices by the
    // number of that break (1 for a reference without breaks).
    std::map<std::int64_t, std::vector<std::size_t>> overwrite_refs;
};

// The geometries that "GeometryReference"s instantiate, and for every geometry of the tree the
// top-level geometry it belongs to: a channel of a geometry inside a referenced one is
// instantiated with it.
struct GeometryIndex {
    std::unordered_map<std::string, ReferencedGeometry, KeyedHash> referenced;
    std::unordered_map<std::string, std::string, KeyedHash> top_level;

    // The key of the referenced geometry a channel of `geometry` is reached through, or nullptr.
    const std::string* reached_through(const std::string& geometry) const
    {
        if (geometry.empty())
            return nullptr;
        if (const auto it = referenced.find(geometry); it != referenced.end())
            return &it->first;
        const auto top = top_level.find(geometry);
        if (top == top_level.end())
            return nullptr;
        const auto it = referenced.find(top->second);
        return it == referenced.end() ? nullptr : &it->first;
    }
};

GeometryIndex index_geometries(XmlNode fixture)
{
    GeometryIndex out;
    for (XmlNode ref : _iter_tag(fixture, "GeometryReference")) {
        std::string geometry = _strip_text(ref.get_or_empty("Geometry"));
        if (geometry.empty())
            continue;
        Reference r;
        for (XmlNode b : _child_tags(ref, "Break")) {
            r.last = Break{positive_or_one(b.get_or_empty("DMXBreak")), dmx_address(b.get_or_empty("DMXOffset"))};
            r.offsets.try_emplace(r.last->number, r.last->offset);
        }
        ReferencedGeometry& g = out.referenced[geometry];
        g.overwrite_refs[r.last ? r.last->number : 1].push_back(g.refs.size());
        g.refs.push_back(std::move(r));
    }
    for (XmlNode geometries : _iter_tag(fixture, "Geometries")) {
        for (XmlNode top : _children(geometries)) {
            const std::string top_name = _strip_text(top.get_or_empty("Name"));
            if (top_name.empty())
                continue;
            for (XmlNode g : _descendants(top)) {
                std::string name = _strip_text(g.get_or_empty("Name"));
                if (!name.empty())
                    out.top_level.try_emplace(std::move(name), top_name);
            }
        }
        break;  // the first geometry tree only: each element is visited once
    }
    return out;
}

struct ChannelTemplate {
    std::vector<std::int64_t> offsets;  // positive, each once, in written order
    std::string base_attr;
    std::optional<std::int64_t> default_;
    std::optional<std::int64_t> dmx_break;  // absent: "Overwrite"
    const std::string* reference = nullptr;  // the referenced geometry it is reached through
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
        return KeyedHash()(p.first) ^ (std::hash<std::size_t>()(p.second) * 0x9e3779b97f4a7c15ULL);
    }
};

[[noreturn]] void refuse_too_many(const std::string& mode)
{
    throw DataError(pformat("GDTF mode %r needs more than %d DMX channels.", mode, MAX_MODE_SLOTS));
}

// The rows of one mode as they are found, each slot taken once: the import stops at the first
// slot beyond the universe or given twice, so no mode costs more than its 512 slots.
class SlotRows {
public:
    explicit SlotRows(const std::string& mode) : mode_(mode) {}

    // The rows of one channel instance: its offsets moved by `shift`, paired coarse then fine.
    void add(const ChannelTemplate& t, std::int64_t shift, std::optional<std::size_t> replica)
    {
        for (std::size_t i = 0; i < t.offsets.size(); i += 2) {
            RawRow row{&t, take(t.offsets[i], shift), std::nullopt, replica};
            if (i + 1 < t.offsets.size())
                row.fine = take(t.offsets[i + 1], shift);
            rows_.push_back(row);
        }
    }
    std::vector<RawRow>& rows() { return rows_; }
    std::int64_t highest() const { return highest_; }

private:
    std::int64_t take(std::int64_t offset, std::int64_t shift)
    {
        const std::int64_t slot = saturating_add(offset, shift);
        if (slot > MAX_MODE_SLOTS)
            refuse_too_many(mode_);
        if (used_[static_cast<std::size_t>(slot)])
            throw DataError(pformat("GDTF mode %r gives DMX channel %d to more than one attribute.", mode_, slot));
        used_[static_cast<std::size_t>(slot)] = true;
        highest_ = std::max(highest_, slot);
        return slot;
    }

    const std::string& mode_;
    std::bitset<MAX_MODE_SLOTS + 1> used_;
    std::vector<RawRow> rows_;
    std::int64_t highest_ = 0;
};

// One DMX mode as a ModeDef, or nothing when none of its channels has an offset.
std::optional<ModeDef> build_mode(XmlNode mode, std::size_t number, const GeometryIndex& geometries)
{
    std::string name = _strip_text(mode.get_or_empty("Name"));
    if (name.empty())
        name = "Mode " + std::to_string(number);

    // The channels of this mode; those of a mode nested inside it are that mode's own.
    std::vector<ChannelTemplate> templates;
    std::unordered_map<const std::string*, std::pair<std::int64_t, std::int64_t>> geom_range;  // lowest, highest
    // The breaks the mode's channels lie in: the first one, and whether there are others.
    std::optional<std::int64_t> first_break;
    bool breaks_left_out = false;
    const auto note_break = [&](std::int64_t b, bool more) {
        breaks_left_out = breaks_left_out || more || (first_break && *first_break != b);
        first_break = std::min(b, first_break.value_or(b));
    };
    for (XmlNode channel : _iter_tag_fenced(mode, "DMXChannel", "DMXMode")) {
        ChannelTemplate t;
        std::unordered_set<std::int64_t> seen;
        const std::vector<std::int64_t> offsets = _parse_offsets(channel.get_or_empty("Offset"));
        for (std::int64_t off : offsets) {
            if (off > 0 && seen.insert(off).second)
                t.offsets.push_back(off);
        }
        std::string raw_name = _extract_gdtf_attr_name(channel);
        if (raw_name.empty())
            raw_name = offsets.empty() ? std::string("channel") : "channel_" + std::to_string(offsets.front());
        t.base_attr = _map_gdtf_attribute(raw_name);
        t.default_ = _extract_gdtf_default(channel);
        t.dmx_break = channel_break(channel);
        t.reference = geometries.reached_through(_strip_text(channel.get_or_empty("Geometry")));
        if (t.offsets.empty()) {
            templates.push_back(std::move(t));
            continue;
        }
        if (t.reference) {
            const auto [lo, hi] = std::minmax_element(t.offsets.begin(), t.offsets.end());
            const auto [it, added] = geom_range.try_emplace(t.reference, *lo, *hi);
            if (!added) {
                it->second.first = std::min(it->second.first, *lo);
                it->second.second = std::max(it->second.second, *hi);
            }
        }
        if (t.dmx_break) {
            note_break(*t.dmx_break, false);
        } else if (t.reference) {
            const auto& by_break = geometries.referenced.at(*t.reference).overwrite_refs;
            note_break(by_break.begin()->first, by_break.size() > 1);
        } else {
            note_break(1, false);
        }
        templates.push_back(std::move(t));
    }
    if (!first_break)
        return std::nullopt;

    // Our fixture has one start address: the first break is imported, the others left out.
    if (breaks_left_out) {
        logger().warning("GDTF mode %r uses several DMX breaks; only the channels of DMX break %d were imported.",
                         name, *first_break);
    }

    // A channel reached through geometry references exists once per reference, at the address
    // that reference's Break gives for the channel's break. A reference without that break falls
    // back to repeating the block of channels one instance occupies.
    SlotRows slots(name);
    for (const ChannelTemplate& t : templates) {
        if (t.offsets.empty())
            continue;
        if (!t.reference) {
            if (t.dmx_break.value_or(1) == *first_break)
                slots.add(t, 0, std::nullopt);
            continue;
        }
        if (t.dmx_break && *t.dmx_break != *first_break)
            continue;
        const ReferencedGeometry& g = geometries.referenced.at(*t.reference);
        const bool replicated = g.refs.size() >= 2;
        const auto& [lo, hi] = geom_range.at(t.reference);
        const std::int64_t span = std::max<std::int64_t>(1, hi - lo + 1);
        const auto place = [&](std::size_t k) {
            const Reference& ref = g.refs[k];
            std::int64_t shift = saturating_mul(static_cast<std::int64_t>(k), span);
            if (!t.dmx_break) {
                if (ref.last)
                    shift = ref.last->offset - 1;
            } else if (const auto b = ref.offsets.find(*t.dmx_break); b != ref.offsets.end()) {
                shift = b->second - 1;
            }
            slots.add(t, shift, replicated ? std::optional<std::size_t>(k) : std::nullopt);
        };
        if (t.dmx_break) {
            for (std::size_t k = 0; k < g.refs.size(); ++k)
                place(k);
        } else if (const auto it = g.overwrite_refs.find(*first_break); it != g.overwrite_refs.end()) {
            for (std::size_t k : it->second)
                place(k);
        }
    }
    std::vector<RawRow>& rows = slots.rows();
    if (rows.empty())
        return std::nullopt;

    std::stable_sort(rows.begin(), rows.end(), [](const RawRow& a, const RawRow& b) {
        return std::pair(a.coarse, a.fine.value_or(0)) < std::pair(b.coarse, b.fine.value_or(0));
    });

    // Names are handed out in channel order, so the lower channel keeps the plain name.
    std::unordered_set<std::string, KeyedHash> used_names;
    std::unordered_map<std::string, std::int64_t, KeyedHash> base_counts;
    std::unordered_map<std::pair<std::string, std::size_t>, std::int64_t, PairHash> replica_counts;
    ModeDef out{name, 0, {}};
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
    }

    std::int64_t footprint = 0;
    if (const std::string* raw = mode.get("DMXFootprint"); raw && !raw->empty()) {
        const auto value = _parse_int(*raw);
        if (!value)
            throw DataError(pformat("Mode %r: DMXFootprint %r is not a whole number.", name, *raw));
        footprint = *value;
    }
    // A footprint beyond the universe cannot be patched. With breaks left out it may count
    // their channels as well, so there it gives way to the channels imported.
    if (footprint > MAX_MODE_SLOTS) {
        if (!breaks_left_out)
            refuse_too_many(name);
        footprint = 0;
    }
    // A declared footprint smaller than the channels in use would let the patch place another
    // fixture on top of this one, so it never shrinks below the highest channel.
    out.channels = std::max(footprint, slots.highest());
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

    // Everything below is read in walks that each visit an element once or a bounded number of
    // times, so the import stays linear in the size of the description however it nests.
    const GeometryIndex geometries = index_geometries(fixture);

    FixtureDef out{fixture_type_id, manufacturer, model, {}};
    std::size_t number = 0;
    for (XmlNode mode : _iter_tag(fixture, "DMXMode")) {
        if (auto built = build_mode(mode, ++number, geometries))
            out.modes.push_back(std::move(*built));
    }
    if (out.modes.empty())
        throw DataError(NO_MODES);
    return out;
}

}  // namespace bl::fixture_builder
