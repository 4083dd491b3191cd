#pragma once

// The NDI runtime of one process: whether the binding kit is there, one initialisation shared by
// reference count among discoveries, the rule that splits a source name into machine and stream,
// and the discovery of the sources visible on the network.

#include "video/clock.h"
#include "video/ndi/ndi_binding.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bl::video {

struct NDISourceInfo {
    std::string source_name;
    std::string client_name;
    std::string stream_name;
    std::string url_address;
    bool operator==(const NDISourceInfo&) const = default;
};

// "MACHINE (Stream)" -> (MACHINE, Stream); a name without a stream part streams "Program".
std::pair<std::string, std::string> split_ndi_name(std::string_view name);

class NdiRuntime {
public:
    explicit NdiRuntime(ndi::NdiKit* kit, Clock& clock = steady_clock()) : kit_(kit), clock_(clock) {}

    bool is_available() const { return kit_ != nullptr; }
    // True when the caller now holds one reference to an initialised runtime; a failure of the
    // runtime's initialize reaches the caller with the count unchanged.
    bool acquire();
    // Gives one reference back; the last one destroys the runtime. Unmatched releases do nothing.
    void release();
    int refcount() const;

    // Polls until a source shows or `timeout_ms` (at least 100 ms) has passed; empty when cancelled.
    // Sorted by machine, then stream, case-insensitively; ties keep the runtime's order.
    std::vector<NDISourceInfo> discover(int timeout_ms = 1200, const std::function<bool()>& cancel_cb = {});

private:
    ndi::NdiKit* kit_;
    Clock& clock_;
    mutable std::mutex ndi_lock_;
    int ndi_refcount_ = 0;  // guarded by ndi_lock_
};

// The runtime of this process, over its kit (ndi::process_ndi_kit()).
NdiRuntime& process_ndi_runtime();

bool ndi_is_available();
bool _acquire_ndi();
void _release_ndi();
std::vector<NDISourceInfo> discover_ndi_sources(int timeout_ms = 1200, const std::function<bool()>& cancel_cb = {});

}  // namespace bl::video
