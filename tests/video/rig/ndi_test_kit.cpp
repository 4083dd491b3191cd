#include "rig/ndi_test_kit.h"

#include <stdexcept>

namespace bl::test {

using namespace video::ndi;

namespace {

// Padding bytes get a value no picture uses, so that reading them shows.
constexpr std::uint8_t PAD = 0xEE;

bool is_420(std::uint32_t f) { return f == FOURCC_VIDEO_TYPE_NV12 || f == FOURCC_VIDEO_TYPE_I420 || f == FOURCC_VIDEO_TYPE_YV12; }

int packed_row(std::uint32_t f, int w) { return f == FOURCC_VIDEO_TYPE_UYVY ? w * 2 : is_420(f) ? w : w * 4; }

}  // namespace

std::size_t payload_size(std::uint32_t fourcc, int w, int h, int stride)
{
    const int row = stride ? stride : packed_row(fourcc, w);
    const int rows = is_420(fourcc) ? h + h / 2 : h;
    return static_cast<std::size_t>(rows) * static_cast<std::size_t>(row);
}

std::vector<std::uint8_t> solid_payload(std::uint32_t fourcc, int w, int h, int stride, std::uint8_t c0,
                                        std::uint8_t c1, std::uint8_t c2, std::uint8_t c3)
{
    const int row = stride ? stride : packed_row(fourcc, w);
    std::vector<std::uint8_t> out(payload_size(fourcc, w, h, stride), PAD);
    auto at = [&](std::size_t offset) -> std::uint8_t& { return out.at(offset); };
    if (fourcc == FOURCC_VIDEO_TYPE_UYVY) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; x += 2) {
                const std::size_t o = std::size_t(r) * row + std::size_t(x) * 2;
                at(o) = c1;      // U
                at(o + 1) = c0;  // Y
                at(o + 2) = c2;  // V
                at(o + 3) = c0;  // Y
            }
        return out;
    }
    if (is_420(fourcc)) {
        for (int r = 0; r < h; ++r)
            for (int x = 0; x < w; ++x)
                at(std::size_t(r) * row + x) = c0;
        const std::size_t chroma = std::size_t(h) * row;
        if (fourcc == FOURCC_VIDEO_TYPE_NV12) {
            for (int r = 0; r < h / 2; ++r)
                for (int x = 0; x < w; x += 2) {
                    at(chroma + std::size_t(r) * row + x) = c1;
                    at(chroma + std::size_t(r) * row + x + 1) = c2;
                }
            return out;
        }
        // Planar: two planes of h/2 rows, each with half the luma stride; I420 U first, YV12 V first.
        const int crow = row / 2;
        const std::uint8_t first = fourcc == FOURCC_VIDEO_TYPE_I420 ? c1 : c2;
        const std::uint8_t second = fourcc == FOURCC_VIDEO_TYPE_I420 ? c2 : c1;
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < h / 2; ++r)
                for (int x = 0; x < w / 2; ++x)
                    at(chroma + std::size_t(p) * (h / 2) * crow + std::size_t(r) * crow + x) = p == 0 ? first : second;
        return out;
    }
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x) {
            const std::size_t o = std::size_t(r) * row + std::size_t(x) * 4;
            at(o) = c0;
            at(o + 1) = c1;
            at(o + 2) = c2;
            at(o + 3) = c3;
        }
    return out;
}

void TestNdiKit::add_video(std::uint32_t fourcc, int w, int h, int stride, std::vector<std::uint8_t> bytes)
{
    Step s;
    s.frame_type = FRAME_TYPE_VIDEO;
    s.fourcc = fourcc;
    s.w = w;
    s.h = h;
    s.stride = stride;
    s.bytes = std::move(bytes);
    script.push_back(std::move(s));
}

void TestNdiKit::add(int frame_type, int count)
{
    for (int i = 0; i < count; ++i) {
        Step s;
        s.frame_type = frame_type;
        script.push_back(s);
    }
}

int TestNdiKit::count(const std::string& prefix) const
{
    int n = 0;
    for (const std::string& c : calls)
        n += c.rfind(prefix, 0) == 0;
    return n;
}

bool TestNdiKit::initialize()
{
    calls.push_back("initialize");
    return initialize_ok;
}

void TestNdiKit::destroy()
{
    calls.push_back("destroy");
    if (fail_destroy)
        throw std::runtime_error("destroy failed");
}

Finder* TestNdiKit::find_create_v2()
{
    calls.push_back("find_create_v2");
    return finder_ok ? reinterpret_cast<Finder*>(0x1) : nullptr;
}

bool TestNdiKit::find_wait_for_sources(Finder*, int timeout_ms)
{
    calls.push_back("find_wait_for_sources:" + std::to_string(timeout_ms));
    return true;
}

std::optional<std::vector<Source>> TestNdiKit::find_get_current_sources(Finder*)
{
    calls.push_back("find_get_current_sources");
    if (polls_++ < polls_before_sources)
        return std::nullopt;
    return sources;
}

void TestNdiKit::find_destroy(Finder*)
{
    calls.push_back("find_destroy");
    if (fail_destroy)
        throw std::runtime_error("find_destroy failed");
}

Receiver* TestNdiKit::recv_create_v3(const RecvCreateV3& settings)
{
    calls.push_back("recv_create_v3:" + std::to_string(settings.bandwidth));
    last_bandwidth = settings.bandwidth;
    if (receivers_before_null >= 0 && receivers_made_ >= receivers_before_null)
        return nullptr;
    ++receivers_made_;
    return reinterpret_cast<Receiver*>(std::uintptr_t(0x100 + receivers_made_));
}

void TestNdiKit::recv_connect(Receiver*, const Source& source)
{
    calls.push_back("recv_connect:" + source.ndi_name.value_or(""));
}

Capture TestNdiKit::recv_capture_v2(Receiver*, int timeout_ms)
{
    calls.push_back("recv_capture_v2:" + std::to_string(timeout_ms));
    Step s;
    if (!script.empty()) {
        s = std::move(script.front());
        script.pop_front();
    } else if (generator) {
        s = generator();
    }
    if (s.fail)
        throw std::runtime_error("capture failed");
    Capture c;
    c.frame_type = s.frame_type;
    if (!s.with_frame)
        return c;
    if (s.frame_type == FRAME_TYPE_VIDEO) {
        VideoFrame v;
        v.xres = s.w;
        v.yres = s.h;
        v.line_stride_in_bytes = s.stride;
        v.FourCC = s.fourcc;
        v.token = next_token_++;
        auto& bytes = frames_[v.token] = std::move(s.bytes);
        if (!bytes.empty())
            v.data = FramePayload{bytes.data(), bytes.size(), {}};
        c.video = v;
    } else if (s.frame_type == FRAME_TYPE_AUDIO) {
        c.audio = AudioFrame{next_token_++};
    } else if (s.frame_type == FRAME_TYPE_METADATA) {
        c.metadata = MetadataFrame{next_token_++};
    }
    return c;
}

void TestNdiKit::recv_free_video_v2(Receiver*, const VideoFrame& frame)
{
    calls.push_back("recv_free_video_v2");
    frames_.erase(frame.token);
}

void TestNdiKit::recv_free_audio_v2(Receiver*, const AudioFrame&) { calls.push_back("recv_free_audio_v2"); }
void TestNdiKit::recv_free_metadata(Receiver*, const MetadataFrame&) { calls.push_back("recv_free_metadata"); }
void TestNdiKit::recv_destroy(Receiver*) { calls.push_back("recv_destroy"); }

std::unique_ptr<TestNdiKit> make_child_kit()
{
    auto kit = std::make_unique<TestNdiKit>();
    kit->sources = {Source{"CAM1 (Main)", "10.0.0.1:5961"}, Source{"CAM2 (Main)", "10.0.0.2:5961"}};
    kit->polls_before_sources = 2;
    auto counter = std::make_shared<int>(0);
    kit->generator = [counter] {
        TestNdiKit::Step s;
        s.frame_type = FRAME_TYPE_VIDEO;
        s.fourcc = FOURCC_VIDEO_TYPE_BGRX;
        s.w = 64;
        s.h = 36;
        s.bytes = solid_payload(s.fourcc, s.w, s.h, 0, static_cast<std::uint8_t>(++*counter % 250), 20, 30, 0);
        return s;
    };
    return kit;
}

}  // namespace bl::test
