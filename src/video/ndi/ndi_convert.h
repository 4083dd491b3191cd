#pragma once

// One captured NDI video frame to a picture of h x w x 4 bytes, B, G, R, A (a CV_8UC4 matrix), or a
// short text saying why not. BGRA and BGRX are taken as they are, RGBA and RGBX reordered, UYVY,
// NV12, I420 and YV12 converted by OpenCV in one pass into the picture handed on.
//
// A picture may be a window onto the frame's own memory: it is valid until the frame is given back.
// For an unpadded BGRX frame the alpha bytes are set to 255 in the frame's memory itself.

#include "video/ndi/ndi_binding.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace bl::video {

struct NdiPicture {
    std::optional<cv::Mat> picture;
    std::string message;  // empty exactly when the picture is present
};

// `with_opencv` false answers as a build without OpenCV would.
NdiPicture _bgra_frame_from_ndi(const ndi::VideoFrame& vf, bool with_opencv = true);

// The payload with the binding's dimensions; absent when missing, empty or not of its stated size.
std::optional<ndi::FramePayload> _frame_array(const std::optional<ndi::FramePayload>& data);
// The payload as one run of bytes; absent when missing or empty.
std::optional<std::span<std::uint8_t>> _frame_payload_u8(const std::optional<ndi::FramePayload>& data);

}  // namespace bl::video
