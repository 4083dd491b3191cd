#pragma once

// The NDI binding: everything the program asks of the NDI runtime, as our own interface. The
// runtime's library is not part of this build, so the kit this process gets is absent and NDI is
// unavailable; tests put a kit of their own behind the same interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bl::video::ndi {

// Four-character codes of the pixel formats, first character in the lowest byte.
constexpr std::uint32_t fourcc(char a, char b, char c, char d)
{
    return std::uint32_t(std::uint8_t(a)) | std::uint32_t(std::uint8_t(b)) << 8 | std::uint32_t(std::uint8_t(c)) << 16 |
           std::uint32_t(std::uint8_t(d)) << 24;
}
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_BGRA = fourcc('B', 'G', 'R', 'A');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_BGRX = fourcc('B', 'G', 'R', 'X');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_RGBA = fourcc('R', 'G', 'B', 'A');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_RGBX = fourcc('R', 'G', 'B', 'X');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_UYVY = fourcc('U', 'Y', 'V', 'Y');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_NV12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_I420 = fourcc('I', '4', '2', '0');
inline constexpr std::uint32_t FOURCC_VIDEO_TYPE_YV12 = fourcc('Y', 'V', '1', '2');

// The four characters when they are printable, else the number.
std::string fourcc_text(std::uint32_t code);

enum ColorFormat : int { RECV_COLOR_FORMAT_BGRX_BGRA = 0 };
enum Bandwidth : int { RECV_BANDWIDTH_LOWEST = 1, RECV_BANDWIDTH_HIGHEST = 2 };
enum FrameType : int { FRAME_TYPE_NONE = 0, FRAME_TYPE_VIDEO = 1, FRAME_TYPE_AUDIO = 2, FRAME_TYPE_METADATA = 3 };

// The pixel memory of a captured frame, ours to change until the frame is given back: contiguous
// bytes, with the dimensions the binding gives them (empty: a flat run of bytes).
struct FramePayload {
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::vector<std::int64_t> shape;
};

// A captured video frame. Every field may be missing.
struct VideoFrame {
    std::optional<std::int64_t> xres;
    std::optional<std::int64_t> yres;
    std::optional<std::int64_t> line_stride_in_bytes;
    std::optional<std::uint32_t> FourCC;
    std::optional<FramePayload> data;
    // The binding's own handle for giving the frame back.
    std::uint64_t token = 0;
};
struct AudioFrame {
    std::uint64_t token = 0;
};
struct MetadataFrame {
    std::uint64_t token = 0;
};

struct Capture {
    int frame_type = FRAME_TYPE_NONE;
    std::optional<VideoFrame> video;
    std::optional<AudioFrame> audio;
    std::optional<MetadataFrame> metadata;
};

struct Source {
    std::optional<std::string> ndi_name;
    std::optional<std::string> url_address;
};

struct RecvCreateV3 {
    int color_format = RECV_COLOR_FORMAT_BGRX_BGRA;
    int bandwidth = RECV_BANDWIDTH_HIGHEST;
};

struct Finder;
struct Receiver;

// Every call may also fail with an exception; each caller says what it then does.
class NdiKit {
public:
    virtual ~NdiKit() = default;
    virtual bool initialize() = 0;
    virtual void destroy() = 0;
    // Nothing (null) when no finder could be made.
    virtual Finder* find_create_v2() = 0;
    virtual bool find_wait_for_sources(Finder* finder, int timeout_ms) = 0;
    // Nothing when the runtime has no list to give.
    virtual std::optional<std::vector<Source>> find_get_current_sources(Finder* finder) = 0;
    virtual void find_destroy(Finder* finder) = 0;
    // A receiver connected to no source, or nothing.
    virtual Receiver* recv_create_v3(const RecvCreateV3& settings) = 0;
    virtual void recv_connect(Receiver* receiver, const Source& source) = 0;
    virtual Capture recv_capture_v2(Receiver* receiver, int timeout_ms) = 0;
    virtual void recv_free_video_v2(Receiver* receiver, const VideoFrame& frame) = 0;
    virtual void recv_free_audio_v2(Receiver* receiver, const AudioFrame& frame) = 0;
    virtual void recv_free_metadata(Receiver* receiver, const MetadataFrame& frame) = 0;
    virtual void recv_destroy(Receiver* receiver) = 0;
};

// The kit of this process, decided once: absent here, since no adapter to the runtime's library
// is built.
NdiKit* process_ndi_kit();

}  // namespace bl::video::ndi
