#pragma once

// The settings of one release: website, download, support and update-manifest addresses and the
// automatic-update switch, from the environment, then release_config.json, with built-in addresses
// winning over both.

#include "core/json_text.h"

#include <optional>
#include <string>

namespace bl {

struct ReleaseConfig {
    std::string website_url;
    std::string downloads_url;
    std::string update_manifest_url;
    std::string support_url;
    bool automatic_update_checks = true;

    bool updates_configured() const { return !update_manifest_url.empty(); }
};

namespace release_config {

// Set by the build; empty values make the field follow the environment and the file.
extern const char* const EMBEDDED_DOWNLOADS_URL;
extern const char* const EMBEDDED_WEBSITE_URL;

ReleaseConfig load_release_config();

// Built-in values given explicitly, for the build-independent rules.
ReleaseConfig load_release_config(const std::string& embedded_downloads, const std::string& embedded_website);

// An absent value (no variable, key missing or null) gives `fallback`; see the table of the switch.
bool _bool_value(const std::optional<json::Value>& value, bool fallback);

}  // namespace release_config
}  // namespace bl
