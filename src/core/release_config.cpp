/*
 * Settles every release setting from its possible sources and returns them as one ReleaseConfig.
 * An address is first picked from the environment or the parsed settings file; the downloads and
 * website addresses then go through a second step in which a non-empty built-in value wins. The
 * update switch follows the same order of environment before file, but has its own reading of
 * text, numbers and null.
 */
#include "core/release_config.h"

#include "core/app_paths.h"
#include "core/log.h"
#include "core/loose.h"

#include <cstdlib>

#ifndef BL_EMBEDDED_DOWNLOADS_URL
#define BL_EMBEDDED_DOWNLOADS_URL ""
#endif
#ifndef BL_EMBEDDED_WEBSITE_URL
#define BL_EMBEDDED_WEBSITE_URL ""
#endif

namespace bl::release_config {

const char* const EMBEDDED_DOWNLOADS_URL = BL_EMBEDDED_DOWNLOADS_URL;
const char* const EMBEDDED_WEBSITE_URL = BL_EMBEDDED_WEBSITE_URL;

namespace {

log::Logger& logger() { return log::get_logger("core.release_config"); }

std::optional<std::string> env(const char* name)
{
    const char* v = std::getenv(name);
    if (!v)
        return std::nullopt;
    return std::string(v);
}

// A variable that is set wins even when it is empty or blank: the result is then "" and the file
// is not consulted. Only an unset variable lets the file's member through.
std::string pick(const char* env_name, const json::Value& file, const char* key)
{
    if (auto v = env(env_name))
        return loose::strip_copy(*v);
    if (!loose::member_truthy(file, key, false))
        return {};
    return loose::strip_copy(loose::member_text(file, key, ""));
}

std::string embedded(const std::string& value, const std::string& picked, const char* label)
{
    // An empty built-in value means that the build set none, so the picked one stands. Otherwise
    // the built-in one is returned, and the log tells of it only when a different, non-empty value
    // was set aside.
    if (value.empty())
        return picked;
    if (!picked.empty() && picked != value)
        logger().warning("Ignoring on-disk %s; using embedded build value.", label);
    return value;
}

}  // namespace

bool _bool_value(const std::optional<json::Value>& value, bool fallback)
{
    if (!value || value->is_null())
        return fallback;
    const json::Value& v = *value;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_string()) {
        // Trimmed and lowered first, so " Off " reads as false. Empty text is false too and does
        // not give the fallback; any other word is true.
        const std::string t = loose::lower(loose::strip(v.get_ref<const std::string&>()));
        return !(t.empty() || t == "0" || t == "false" || t == "no" || t == "off");
    }
    if (v.is_number_integer())
        return v.get<std::int64_t>() != 0;
    return true;
}

ReleaseConfig load_release_config(const std::string& embedded_downloads, const std::string& embedded_website)
{
    const json::Value file = app_paths::load_optional_json(app_paths::get_release_config_path());
    ReleaseConfig cfg;
    cfg.downloads_url =
        embedded(embedded_downloads, pick("BRIGHTLOOM_DOWNLOADS_URL", file, "downloads_url"), "downloads_url");
    cfg.website_url = embedded(embedded_website, pick("BRIGHTLOOM_WEBSITE_URL", file, "website_url"), "website_url");
    cfg.update_manifest_url = pick("BRIGHTLOOM_UPDATE_MANIFEST_URL", file, "update_manifest_url");
    cfg.support_url = pick("BRIGHTLOOM_SUPPORT_URL", file, "support_url");

    std::optional<json::Value> switch_value;
    // A variable set to "" is still a value here: it becomes empty text and turns the checks off,
    // while an unset one falls to the file and then to the default true.
    if (auto v = env("BRIGHTLOOM_AUTOMATIC_UPDATE_CHECKS"))
        switch_value = json::Value(*v);
    else if (auto it = file.find("automatic_update_checks"); it != file.end())
        switch_value = *it;
    cfg.automatic_update_checks = _bool_value(switch_value, true);
    return cfg;
}

ReleaseConfig load_release_config() { return load_release_config(EMBEDDED_DOWNLOADS_URL, EMBEDDED_WEBSITE_URL); }

}  // namespace bl::release_config
