#pragma once

// The project document: the whole show as named sections of plain values, the file it belongs to and
// whether it has unsaved changes; and the .blm container that holds it on disk. The home view's
// sections (tracking, zones, home_canvas), their member names and defaults are in core/sections.h.

#include "core/json_text.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace bl {

inline constexpr const char* PROJECT_APP_ID = "brightloom";
inline constexpr int PROJECT_SCHEMA_VERSION = 2;
// The first bytes of a .blm file, then one format byte, then the zlib stream of the JSON text.
inline constexpr char FILE_MAGIC[4] = {'B', 'L', 'M', '\x01'};
inline constexpr unsigned char FILE_FORMAT_VERSION = 1;
// The most JSON text a project file may hold, inflated. The largest shows we model come to about
// 12 MB of text, so ten times that is far beyond any real show; and the bound caps what a small
// crafted file can cost: a tree of up to about eight times this in memory, about two seconds of
// reading. A file that inflates past it is refused as corrupted, and save refuses to write one.
inline constexpr std::size_t MAX_PROJECT_TEXT_BYTES = std::size_t{128} << 20;

class Project {
public:
    using path = std::filesystem::path;

    static Project new_empty();
    // Throws StateError with the user-facing message for a file that fails a check; FileError and
    // DataError (UTF-8, JSON) pass through.
    static Project load(const path& file);

    // Stores the value; the project becomes dirty unless the stored value already equals it. An
    // equal value is neither copied nor stored, so handing back a large unchanged section costs
    // one comparison.
    void set_section(const std::string& key, const json::Value& value);
    void set_section(const std::string& key, json::Value&& value);
    // As set_section of `value` without its top-level member `left_out`, without making that copy: a
    // large section stored again and again (a stream of moves) costs a walk, not a deep copy.
    void set_section_without(const std::string& key, const json::Value& value, const std::string& left_out);
    // Stores the program's complete form of a section it has just read (its defaults filled in) and
    // leaves the dirty mark as it was: the show is the same, so a later unedited store finds it equal.
    void adopt_section(const std::string& key, json::Value value);
    // A copy of the stored member: edits reach the project only through set_section.
    std::optional<json::Value> get_section(const std::string& key) const;
    json::Value get_section(const std::string& key, json::Value fallback) const;
    // The stored member in place, or null when there is none: for reads that hand a large section
    // (a big show's patch) on by reference. It is valid until the project next changes.
    const json::Value* find_section(const std::string& key) const;

    // Writes a temporary of its own beside the file, "<name>.<random>.tmp", flushed to disk, then
    // renames it over the file; temporaries that earlier saves of the same file left behind are
    // removed on the way. The new path is taken only once the file is in place; on failure the
    // project is left as it was.
    void save(std::optional<path> file = std::nullopt);

    const std::optional<path>& file_path() const { return path_; }
    bool dirty() const { return dirty_; }
    // The whole document as one value (a copy).
    json::Value data() const { return data_; }

    // The container bytes of a document, and back; exposed for tests and benchmarks. encode throws
    // DataError for a document whose text passes MAX_PROJECT_TEXT_BYTES.
    static std::string encode(const json::Value& data);
    static json::Value decode(const std::string& bytes);

private:
    std::optional<path> path_;
    bool dirty_ = false;
    json::Value data_ = json::Value::object();
};

// The remote control server's default TCP port.
inline constexpr int CONTROL_PORT = 43992;

// The show_mode and remote sections of a new project, a new map on every call. The remote
// section is the same one the remote settings page saves, so that saving an untouched page
// leaves a new project unmodified.
json::Value default_show_mode_section();
json::Value default_remote_section();

// Now in UTC as "YYYY-MM-DDTHH:MM:SS+00:00": the created_at and updated_at stamps.
std::string utc_iso();

}  // namespace bl
