// The update check on any bytes: a manifest as it arrives, the state file it is kept in, and the
// order of version texts. Input: the manifest, then after a NUL byte the state file found at start,
// then up to three versions, NUL apart.
//
// What must hold: the snapshot says an update is there exactly when the manifest's version orders
// after the running one; the addresses it keeps are trusted ones; the state file written reads back
// as the same snapshot; and the version order is a total order.

#include "fuzz_support.h"

#include "core/app_paths.h"
#include "core/product_identity.h"
#include "core/update_manager.h"
#include "core/version_order.h"

#include <QCoreApplication>

#include <cstdlib>
#include <vector>

namespace {

using bl::json::Value;

bl::ReleaseConfig release_config()
{
    bl::ReleaseConfig c;
    c.update_manifest_url = "https://127.0.0.1/manifest.json";
    c.downloads_url = "https://127.0.0.1/files";
    return c;
}

std::string snapshot_text(const bl::UpdateSnapshot& s)
{
    return s.latest_version + "|" + s.release_date + "|" + s.download_url + "|" + s.notes_url + "|" + s.message + "|" +
           s.severity + "|" + s.last_checked_at + "|" + (s.update_available ? "yes" : "no");
}

bool newer_than_running(const std::string& version)
{
    return !version.empty() &&
           bl::compare_versions(bl::version_pieces(version), bl::version_pieces(bl::APP_VERSION)) > 0;
}

void check_order(const std::vector<std::string>& texts)
{
    std::vector<std::vector<std::string>> keys;
    for (const std::string& t : texts) {
        keys.push_back(bl::version_pieces(t));
        for (const std::string& piece : keys.back())
            BL_FUZZ_CHECK(!piece.empty() && (piece == "0" || piece[0] != '0') &&
                              piece.find_first_not_of("0123456789") == std::string::npos,
                          t);
    }
    for (const auto& a : keys) {
        BL_FUZZ_CHECK(bl::compare_versions(a, a) == 0);
        for (const auto& b : keys) {
            const int ab = bl::compare_versions(a, b);
            BL_FUZZ_CHECK(ab == -bl::compare_versions(b, a));
            for (const auto& c : keys)
                if (ab <= 0 && bl::compare_versions(b, c) <= 0)
                    BL_FUZZ_CHECK(bl::compare_versions(a, c) <= 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    bl::fuzz::quiet_logs();
    // The state file lives under the data folder: a scratch one of this run.
    ::setenv("XDG_DATA_HOME", bl::fuzz::scratch_dir().c_str(), 1);
    ::setenv("HOME", bl::fuzz::scratch_dir().c_str(), 1);
    ::unsetenv("SUDO_USER");
    static QCoreApplication app(*argc, *argv);
    QCoreApplication::setApplicationName("brightloom-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> parts{std::string()};
    for (char c : bl::fuzz::text_of(data, size)) {
        if (c == '\0' && parts.size() < 5)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    parts.resize(5);

    const auto state_file = bl::app_paths::get_update_state_path();
    {
        std::ofstream out(state_file, std::ios::binary | std::ios::trunc);
        out << parts[1];
    }
    bl::UpdateManager loaded(release_config());
    const bl::UpdateSnapshot& stored = loaded.snapshot();
    BL_FUZZ_CHECK(!stored.update_available || newer_than_running(stored.latest_version), snapshot_text(stored));

    // As the manager takes a reply: JSON that does not parse is refused before this, and anything
    // but a map reads as an empty one.
    Value payload;
    try {
        payload = bl::json::parse(parts[0].empty() ? std::string_view("{}") : std::string_view(parts[0]));
    } catch (const std::exception&) {
        payload = Value::object();
    }
    if (!payload.is_object())
        payload = Value::object();
    loaded._finalize_manifest(payload);
    const bl::UpdateSnapshot& now = loaded.snapshot();
    BL_FUZZ_CHECK(now.update_available == newer_than_running(now.latest_version), snapshot_text(now));
    for (const std::string* url : {&now.download_url, &now.notes_url})
        BL_FUZZ_CHECK(url->empty() || loaded._validated_external_url(*url) == *url, *url);

    const bl::UpdateManager again(release_config());
    BL_FUZZ_CHECK(snapshot_text(again.snapshot()) == snapshot_text(now),
                  snapshot_text(again.snapshot()) + "\n" + snapshot_text(now));

    check_order({parts[2], parts[3], parts[4], bl::APP_VERSION});
    return 0;
}
