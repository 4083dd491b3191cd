/*
 * Shares one initialised NDI runtime among its users by reference count, and lists the sources on
 * the network. discover takes a reference, polls a finder until something shows, time runs out or
 * it is cancelled, and gives finder and reference back on every way out. The free functions at the
 * end all work on a single process-wide instance, so they share one count.
 */
#include "video/ndi/ndi_runtime.h"

#include "core/log.h"
#include "core/loose.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace bl::video {

namespace {

log::Logger& logger() { return log::get_logger("video.ndi"); }

// Lower case by the Unicode mapping, as code points, so that texts compare code point by code point.
std::u32string lower_code_points(const std::string& s)
{
    const QList<uint> ucs4 = QString::fromStdString(s).toLower().toUcs4();
    return std::u32string(ucs4.begin(), ucs4.end());
}

}  // namespace

std::pair<std::string, std::string> split_ndi_name(std::string_view name)
{
    const std::string n = loose::strip_copy(name);
    // The last " (" divides the name, so brackets in the machine part survive: "PC (A) (Cam 1)"
    // gives "PC (A)" and "Cam 1". "PC ()" has an empty stream and gives "Program".
    const std::size_t at = n.rfind(" (");
    if (!n.empty() && n.back() == ')' && at != std::string::npos) {
        std::string client = loose::strip_copy(std::string_view(n).substr(0, at));
        std::string_view right = std::string_view(n).substr(at + 2);
        right.remove_suffix(1);
        std::string stream = loose::strip_copy(right);
        return {client.empty() ? n : client, stream.empty() ? "Program" : stream};
    }
    return {n, "Program"};
}

bool NdiRuntime::acquire()
{
    if (!kit_)
        return false;
    std::lock_guard lock(ndi_lock_);
    // Initialised under the lock, so two first callers cannot both do it. The count rises only
    // afterwards; a false answer or an exception leaves it at zero.
    if (ndi_refcount_ == 0 && !kit_->initialize())
        return false;
    ++ndi_refcount_;
    return true;
}

void NdiRuntime::release()
{
    if (!kit_)
        return;
    std::lock_guard lock(ndi_lock_);
    if (ndi_refcount_ <= 0) {
        ndi_refcount_ = 0;
        return;
    }
    // The count is already zero when destroy runs, so even if that fails the next acquire
    // initialises again. Holding the lock keeps such an acquire from overlapping it.
    if (--ndi_refcount_ == 0) {
        try {
            kit_->destroy();
        } catch (...) {
            logger().log_error(log::Level::Debug, std::current_exception(), "ndi.destroy failed");
        }
    }
}

int NdiRuntime::refcount() const
{
    std::lock_guard lock(ndi_lock_);
    return ndi_refcount_;
}

std::vector<NDISourceInfo> NdiRuntime::discover(int timeout_ms, const std::function<bool()>& cancel_cb)
{
    if (!acquire())
        return {};
    ndi::Finder* finder = nullptr;
    // Runs however the discovery ends, a failure of a runtime call included.
    struct CleanUp {
        NdiRuntime& rt;
        // A reference to the pointer, because the guard must exist before the finder is made and
        // still see it afterwards. The finder goes first, while the runtime is still held.
        ndi::Finder*& finder;
        ~CleanUp()
        {
            if (finder) {
                try {
                    rt.kit_->find_destroy(finder);
                } catch (...) {
                    logger().log_error(log::Level::Debug, std::current_exception(), "ndi.find_destroy failed");
                }
            }
            rt.release();
        }
    } clean_up{*this, finder};

    finder = kit_->find_create_v2();
    if (!finder)
        return {};
    // A timeout of 50 gives 0.1 s, one of 1200 gives 1.2 s.
    const double deadline = clock_.now() + std::max(0.1, timeout_ms / 1000.0);
    std::vector<ndi::Source> sources;
    while (clock_.now() < deadline) {
        if (cancel_cb && cancel_cb())
            return {};
        // Does not block in the runtime; the short sleep below paces the loop, so a cancellation
        // is noticed between polls.
        kit_->find_wait_for_sources(finder, 0);
        sources = kit_->find_get_current_sources(finder).value_or(std::vector<ndi::Source>{});
        if (!sources.empty())
            break;
        clock_.sleep(0.02);
    }

    std::vector<NDISourceInfo> out;
    for (const ndi::Source& s : sources) {
        std::string name = loose::strip_copy(s.ndi_name.value_or(""));
        if (name.empty())
            continue;
        // The split must come before name is moved from in the next statement.
        auto [client, stream] = split_ndi_name(name);
        out.push_back({std::move(name), std::move(client), std::move(stream), s.url_address.value_or("")});
    }
    std::stable_sort(out.begin(), out.end(), [](const NDISourceInfo& a, const NDISourceInfo& b) {
        const auto ka = std::make_pair(lower_code_points(a.client_name), lower_code_points(a.stream_name));
        const auto kb = std::make_pair(lower_code_points(b.client_name), lower_code_points(b.stream_name));
        return ka < kb;
    });
    return out;
}

NdiRuntime& process_ndi_runtime()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together.
    static NdiRuntime runtime(ndi::process_ndi_kit());
    return runtime;
}

bool ndi_is_available() { return process_ndi_runtime().is_available(); }
bool _acquire_ndi() { return process_ndi_runtime().acquire(); }
void _release_ndi() { process_ndi_runtime().release(); }

std::vector<NDISourceInfo> discover_ndi_sources(int timeout_ms, const std::function<bool()>& cancel_cb)
{
    return process_ndi_runtime().discover(timeout_ms, cancel_cb);
}

}  // namespace bl::video
