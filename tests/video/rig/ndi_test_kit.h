#pragma once

// Our own NDI kit for tests, behind the binding interface: sources that show after a number of
// polls, captures from a script (video frames in every pixel format, audio, metadata, nothing,
// failures), and a log of the calls made, in order.

#include "video/ndi/ndi_binding.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bl::test {

// The bytes of a w x h picture of one colour in `fourcc`, rows `stride` bytes apart (0: packed).
// BGRA-family formats take (b, g, r, a); the YUV formats take (y, u, v) in the first three.
std::vector<std::uint8_t> solid_payload(std::uint32_t fourcc, int w, int h, int stride, std::uint8_t c0,
                                        std::uint8_t c1, std::uint8_t c2, std::uint8_t c3 = 255);

// Bytes the payload of `fourcc` needs: rows x stride, the 4:2:0 formats with their chroma rows.
std::size_t payload_size(std::uint32_t fourcc, int w, int h, int stride);

class TestNdiKit : public video::ndi::NdiKit {
public:
    // --- what the kit answers
    bool initialize_ok = true;
    bool finder_ok = true;
    int receivers_before_null = -1;  // after this many receivers, recv_create_v3 yields nothing (-1: never)
    std::vector<video::ndi::Source> sources;
    int polls_before_sources = 0;     // find_get_current_sources answers empty this many times first
    bool fail_destroy = false;

    // Captures answered in order; an empty script answers FRAME_TYPE_NONE.
    struct Step {
        int frame_type = video::ndi::FRAME_TYPE_NONE;
        bool fail = false;                      // the capture call throws
        std::uint32_t fourcc = video::ndi::FOURCC_VIDEO_TYPE_BGRA;
        int w = 0, h = 0, stride = 0;
        std::vector<std::uint8_t> bytes;        // the payload; none when empty
        bool with_frame = true;                 // false: the type without its frame
    };
    std::deque<Step> script;
    // When set, answers every capture once the script is empty.
    std::function<Step()> generator;

    void add_video(std::uint32_t fourcc, int w, int h, int stride, std::vector<std::uint8_t> bytes);
    void add(int frame_type, int count = 1);

    // --- what was asked of it
    std::vector<std::string> calls;
    int count(const std::string& prefix) const;
    int live_frames() const { return static_cast<int>(frames_.size()); }
    int last_bandwidth = -1;

    // --- the interface
    bool initialize() override;
    void destroy() override;
    video::ndi::Finder* find_create_v2() override;
    bool find_wait_for_sources(video::ndi::Finder* finder, int timeout_ms) override;
    std::optional<std::vector<video::ndi::Source>> find_get_current_sources(video::ndi::Finder* finder) override;
    void find_destroy(video::ndi::Finder* finder) override;
    video::ndi::Receiver* recv_create_v3(const video::ndi::RecvCreateV3& settings) override;
    void recv_connect(video::ndi::Receiver* receiver, const video::ndi::Source& source) override;
    video::ndi::Capture recv_capture_v2(video::ndi::Receiver* receiver, int timeout_ms) override;
    void recv_free_video_v2(video::ndi::Receiver* receiver, const video::ndi::VideoFrame& frame) override;
    void recv_free_audio_v2(video::ndi::Receiver* receiver, const video::ndi::AudioFrame& frame) override;
    void recv_free_metadata(video::ndi::Receiver* receiver, const video::ndi::MetadataFrame& frame) override;
    void recv_destroy(video::ndi::Receiver* receiver) override;

private:
    int polls_ = 0;
    int receivers_made_ = 0;
    std::uint64_t next_token_ = 1;
    std::map<std::uint64_t, std::vector<std::uint8_t>> frames_;  // payloads not yet given back
};

// The kit a worker child of the test program runs on: "CAM1 (Main)" and "CAM2 (Main)" show on the
// third poll; every capture is a 64 x 36 BGRX frame whose first byte counts the frames.
std::unique_ptr<TestNdiKit> make_child_kit();

}  // namespace bl::test
