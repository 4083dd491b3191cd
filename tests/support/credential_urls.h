#pragma once

// Feed addresses with awkward credentials and the three forms they take: sent to remote clients
// (no user information at all), in stream status texts (user name kept, password masked) and in
// the feeds dialog (both masked). The user information runs to the last "@" of the address.

namespace bl::test {

struct CredentialUrl {
    const char* url;
    const char* dropped;  // remote zone data
    const char* shown;    // RTSP and SRT status texts
    const char* masked;   // feeds dialog
};

inline constexpr CredentialUrl CREDENTIAL_URLS[] = {
    // A "/" in the password, as the host field or a stored address may carry it.
    {"rtsp://admin:p/ss@127.0.0.1:8554/c", "rtsp://127.0.0.1:8554/c", "rtsp://admin:***@127.0.0.1:8554/c",
     "rtsp://***@127.0.0.1:8554/c"},
    {"rtsp://admin:p@ss@10.0.0.5/live", "rtsp://10.0.0.5/live", "rtsp://admin:***@10.0.0.5/live",
     "rtsp://***@10.0.0.5/live"},
    {"rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live", "rtsp://10.0.0.5:554/live"},
    {"rtsp://cam@10.0.0.5/live", "rtsp://10.0.0.5/live", "rtsp://cam@10.0.0.5/live", "rtsp://***@10.0.0.5/live"},
    {"rtsp://:pw@10.0.0.5/live", "rtsp://10.0.0.5/live", "rtsp://:***@10.0.0.5/live", "rtsp://***@10.0.0.5/live"},
    // Several "@" with "/", "?" and "#" between them.
    {"rtsps://u:a/b@c?d#e@f@cam.local:554/s?x=1", "rtsps://cam.local:554/s?x=1", "rtsps://u:***@cam.local:554/s?x=1",
     "rtsps://***@cam.local:554/s?x=1"},
    {"srt://u:#@h:1?latency=2", "srt://h:1?latency=2", "srt://u:***@h:1?latency=2", "srt://***@h:1?latency=2"},
    // A "://" before the last "@" is the password's; one after it is the address's own.
    {"rtsp://admin:pa://ss@cam.local/live", "rtsp://cam.local/live", "rtsp://admin:***@cam.local/live",
     "rtsp://***@cam.local/live"},
    {"rtsp://u:p@h/x?from=http://y", "rtsp://h/x?from=http://y", "rtsp://u:***@h/x?from=http://y",
     "rtsp://***@h/x?from=http://y"},
    // An "@" in the path counts too: less of the address is kept, never a password shown.
    {"rtsp://cam.local/a@b", "rtsp://b", "rtsp://cam.local/a@b", "rtsp://***@b"},
};

}  // namespace bl::test
