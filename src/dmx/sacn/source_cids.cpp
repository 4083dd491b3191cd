/*
 * Looks up the CID of a sender configuration in an in-process map first, which is filled from a
 * JSON file at the first request for that file's path. A key not found there gets a random CID,
 * which enters the map before the whole file is rewritten from it. One mutex covers lookup,
 * creation and writing. Failures of reading or writing end in a log entry, and the caller still
 * gets a CID to send with.
 */
#include "dmx/sacn/source_cids.h"

#include "core/app_paths.h"
#include "core/json_text.h"
#include "core/log.h"
#include "dmx/sacn/e131_cid.h"

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace bl::dmx::sacn {

namespace {

log::Logger& logger() { return log::get_logger("dmx.sacn"); }

constexpr const char* FILE_NAME = "sacn_source_cids.json";

// What is known in this process, so that a file that cannot be written still gives each
// configuration one CID for as long as the process runs.
struct Store {
    std::mutex mutex;
    // Paths are compared as text, so two spellings of one file would have separate maps. The inner
    // map must hold the file's full set of entries, because write_file replaces the file with it.
    std::map<std::filesystem::path, std::map<std::string, e131::Cid>> known;  // per file
    bool write_failure_logged = false;
};

Store& store()
{
    static Store s;
    return s;
}

std::map<std::string, e131::Cid> read_file(const std::filesystem::path& file)
{
    std::map<std::string, e131::Cid> out;
    const json::Value doc = app_paths::load_optional_json(file);
    const auto cids = doc.find("cids");
    if (cids == doc.end() || !cids->is_object())
        return out;
    // An entry that is not a string, or that cid_from_text does not accept, is skipped by itself.
    // Its key then counts as unknown, gets a new CID, and the next write replaces the bad entry.
    for (const auto& [key, value] : cids->items())
        if (value.is_string())
            if (const auto cid = e131::cid_from_text(value.get_ref<const std::string&>()))
                out.emplace(key, *cid);
    return out;
}

// Written beside and renamed over, so that a crash leaves the old file or the whole new one.
void write_file(const std::filesystem::path& file, const std::map<std::string, e131::Cid>& cids)
{
    json::Value doc = json::Value::object();
    doc["version"] = 1;
    json::Value& map = doc["cids"] = json::Value::object();
    for (const auto& [key, cid] : cids)
        map[key] = e131::cid_text(cid);
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << json::dump(doc) << '\n';
        // Closed by hand so that an error in flushing the buffer shows in the check below; the
        // destructor would drop it.
        out.close();
        if (!out)
            throw std::system_error(errno, std::generic_category(), "cannot write " + tmp.string());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        throw std::system_error(ec, "cannot replace " + file.string());
    }
}

}  // namespace

std::string source_cid_key(const SacnConfig& cfg) { return cfg.mode + "|" + cfg.dest_ip; }

e131::Cid persistent_source_cid(const std::string& key, const std::filesystem::path& file)
{
    Store& s = store();
    // Held through the file work too: two threads asking for the same new key must not make two
    // CIDs or write the same .tmp file at once.
    std::lock_guard lock(s.mutex);
    try {
        // Only the first request for a path reads the file. Later edits on disk are not seen and
        // are lost at the next write.
        auto [it, fresh] = s.known.try_emplace(file);
        if (fresh)
            it->second = read_file(file);
        std::map<std::string, e131::Cid>& cids = it->second;
        if (const auto found = cids.find(key); found != cids.end())
            return found->second;
        const e131::Cid cid = e131::random_cid();
        // Entered before the write, so that a failed write still leaves this CID for later calls
        // with the same key.
        cids.emplace(key, cid);
        try {
            write_file(file, cids);
        } catch (...) {
            if (!s.write_failure_logged) {
                s.write_failure_logged = true;
                logger().log_error(log::Level::Warning, std::current_exception(),
                                   "sACN: cannot store source CIDs in %s — they last until the program ends",
                                   file.string());
            }
        }
        return cid;
    } catch (...) {
        // Output must start whatever the folder does.
        logger().log_error(log::Level::Warning, std::current_exception(), "sACN: source CID store failed");
        return e131::random_cid();
    }
}

e131::Cid persistent_source_cid(const SacnConfig& cfg)
{
    std::filesystem::path file;
    try {
        file = app_paths::get_runtime_state_dir() / FILE_NAME;
    } catch (...) {
        // Without a runtime folder the CIDs still last for this process.
        logger().log_error(log::Level::Debug, std::current_exception(), "sACN: no runtime folder for source CIDs");
    }
    return persistent_source_cid(source_cid_key(cfg), file);
}

}  // namespace bl::dmx::sacn
