#pragma once

// What the workspace's implementation files share: its logger and the readers of project sections
// by the workspace's rule that a missing, empty or false value counts as absent.

#include "core/json_text.h"
#include "core/log.h"
#include "core/log_config.h"
#include "core/loose.h"
#include "core/project_io.h"

#include <QString>

#include <filesystem>
#include <string_view>

namespace bl {

inline log::Logger& workspace_log() { return log::get_logger("ui.qml_shell.server_workspace"); }

inline QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The project's section, or `fallback` when it is missing or false.
inline json::Value section_or(const Project& project, const std::string& key, json::Value fallback)
{
    // One copy of the section: a conditional of the two would copy it once more.
    const json::Value* v = project.find_section(key);
    if (v && loose::truthy(*v))
        return *v;
    return fallback;
}

// As section_or, in place: `fallback` must outlive the use of what is returned.
inline const json::Value& section_ref_or(const Project& project, const std::string& key,
                                         const json::Value& fallback)
{
    const json::Value* v = project.find_section(key);
    return v && loose::truthy(*v) ? *v : fallback;
}

// The project's section in place, or null when it has none (as get_section with a null fallback).
inline const json::Value& section_ref(const Project& project, const std::string& key)
{
    static const json::Value none;
    const json::Value* v = project.find_section(key);
    return v ? *v : none;
}

// The map's member, or `fallback` when the map has none or it is false.
inline json::Value member_or(const json::Value& map, std::string_view key, json::Value fallback)
{
    if (map.is_object())
        if (auto it = map.find(key); it != map.end() && loose::truthy(*it))
            return *it;
    return fallback;
}

// The map's member in place, or an empty map when the map has none or it is false: for reads on the
// tracker-move road, which must not copy.
inline const json::Value& map_member_ref(const json::Value& map, std::string_view key)
{
    static const json::Value empty = json::Value::object();
    if (map.is_object())
        if (auto it = map.find(key); it != map.end() && loose::truthy(*it))
            return *it;
    return empty;
}

// Runs a slot or signal handler's body: an error is the application's unhandled error, reported
// there and kept from Qt and QML.
template <typename F>
void guarded(F&& body) noexcept
{
    log_config::run_reporting_unhandled(std::forward<F>(body));
}

template <typename F>
bool guarded_bool(F&& body) noexcept
{
    bool result = false;
    log_config::run_reporting_unhandled([&] { result = body(); });
    return result;
}

}  // namespace bl
