#pragma once

// The project document: the whole show as named sections of plain values, the file it belongs to and
// whether it has unsaved changes; and the .blm container that holds it on disk.

#include "core/json_text.h"

#include <filesystem>
#include <optional>
#include <string>

namespace bl {

inline constexpr const char* PROJECT_APP_ID = "brightloom";
inline constexpr int PROJECT_SCHEMA_VERSION = 2;
inline constexpr char _FILE_MAGIC[4] = {'B', 'L', 'M', '\x01'};
inline constexpr unsigned char _FILE_FORMAT_VERSION = 1;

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
    // A copy of the stored member: edits reach the project only through set_section.
    std::optional<json::Value> get_section(const std::string& key) const;
    json::Value get_section(const std::string& key, json::Value fallback) const;

    // Writes through "<name>.tmp", flushed to disk, then renamed over the file. The new path is taken
    // only once the file is in place; on failure the project is left as it was.
    void save(std::optional<path> file = std::nullopt);

    const std::optional<path>& file_path() const { return path_; }
    bool dirty() const { return dirty_; }
    // The whole document as one value (a copy).
    json::Value data() const { return data_; }

    // The container bytes of a document, and back; exposed for tests and benchmarks.
    static std::string encode(const json::Value& data);
    static json::Value decode(const std::string& bytes);

private:
    std::optional<path> path_;
    bool dirty_ = false;
    json::Value data_ = json::Value::object();
};

std::string _utc_iso();
json::Value _default_tracking_section();
json::Value _default_home_canvas_section();

}  // namespace bl
