/*
 * Turns one captured frame into a picture of four bytes per pixel, or into a message saying why it
 * could not. A payload whose stated shape is already h x w x 4 goes straight to from_shaped; any
 * other is taken as a flat run of bytes, measured against the frame's dimensions and stride before
 * a matrix is laid over it. Some results, such as that of an unpadded BGRA frame, still point into
 * the frame's memory, so the caller must finish with the picture before giving the frame back.
 */
#include "video/ndi/ndi_convert.h"

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <vector>

namespace bl::video {

using namespace ndi;

namespace {

NdiPicture fail(std::string message) { return {std::nullopt, std::move(message)}; }
// Moving a cv::Mat hands over its header only; the pixels stay where they were, so a window onto
// the frame remains one.
NdiPicture ok(cv::Mat picture) { return {std::move(picture), {}}; }

std::string shape_text(const std::optional<FramePayload>& shaped)
{
    // Absent also covers a payload that _frame_array refused because its shape and size disagree.
    if (!shaped)
        return "None";
    std::vector<std::int64_t> dims = shaped->shape;
    if (dims.empty())
        dims.push_back(static_cast<std::int64_t>(shaped->size));
    std::string text = "(";
    for (std::size_t i = 0; i < dims.size(); ++i)
        text += (i ? ", " : "") + std::to_string(dims[i]);
    // One dimension keeps a trailing comma: a flat run of 24 bytes reads "(24,)", a shaped one
    // "(2, 3, 4)".
    return text + (dims.size() == 1 ? ",)" : ")");
}

std::string fourcc_or_none(const std::optional<std::uint32_t>& code) { return code ? fourcc_text(*code) : "None"; }

// ORs in place: zeros leave the first three channels alone and 255 fills the fourth. The write
// reaches whatever memory the matrix refers to, the frame's own included.
void set_alpha(cv::Mat& m) { cv::bitwise_or(m, cv::Scalar(0, 0, 0, 255), m); }

// A new contiguous picture with red and blue swapped; alpha kept, or 255 for the X formats.
cv::Mat swap_red_blue(const cv::Mat& src, bool opaque)
{
    cv::Mat out;
    cv::cvtColor(src, out, cv::COLOR_RGBA2BGRA);
    if (opaque)
        set_alpha(out);
    return out;
}

// The picture of the shaped payload (h x w x 4 bytes), cut to xres x yres when both are given.
NdiPicture from_shaped(const FramePayload& a, std::int64_t xres, std::int64_t yres, const std::optional<std::uint32_t>& code)
{
    cv::Mat m(static_cast<int>(a.shape[0]), static_cast<int>(a.shape[1]), CV_8UC4, a.bytes);
    // The crop only narrows the window; clamping to the payload's columns and rows keeps the
    // rectangle inside the matrix when the frame claims more than it holds.
    if (xres > 0 && yres > 0)
        m = m(cv::Rect(0, 0, static_cast<int>(std::min<std::int64_t>(xres, m.cols)),
                       static_cast<int>(std::min<std::int64_t>(yres, m.rows))));
    if (code == FOURCC_VIDEO_TYPE_RGBA || code == FOURCC_VIDEO_TYPE_RGBX)
        return ok(swap_red_blue(m, code == FOURCC_VIDEO_TYPE_RGBX));
    if (code == FOURCC_VIDEO_TYPE_BGRX) {
        // Alpha is filled in a clone, so on this path the frame's memory stays as it was.
        cv::Mat copy = m.clone();
        set_alpha(copy);
        return ok(copy);
    }
    // BGRA ends here, and so does a missing or different code: the four-byte shape is enough to
    // take the pixels as they are.
    return ok(m);
}

// The three planes of a padded I420 or YV12 frame, each read with its own stride (the chroma planes
// have half the luma stride), packed one after the other as the converter wants them.
cv::Mat repack_planar(const std::uint8_t* src, int w, int h, std::int64_t stride)
{
    // With w=4, h=2 and stride 8, the luma rows start at 0 and 8 and the chroma planes at 16 and
    // 20; 8 + 2 + 2 bytes are copied into a packed matrix of 3 rows by 4.
    cv::Mat packed(h + h / 2, w, CV_8UC1, cv::Scalar(0));
    std::uint8_t* out = packed.data;
    for (int r = 0; r < h; ++r, out += w)
        std::memcpy(out, src + r * stride, static_cast<std::size_t>(w));
    const std::int64_t chroma_stride = stride / 2;
    const std::size_t chroma_w = static_cast<std::size_t>(w / 2);
    // The chroma planes follow the full padded luma plane, so the offset uses the stride and not
    // the width. Their order is left as found; the conversion code chosen later tells I420 from
    // YV12.
    const std::uint8_t* plane = src + h * stride;
    for (int p = 0; p < 2; ++p, plane += (h / 2) * chroma_stride)
        for (int r = 0; r < h / 2; ++r, out += chroma_w)
            std::memcpy(out, plane + r * chroma_stride, chroma_w);
    return packed;
}

}  // namespace

std::optional<FramePayload> _frame_array(const std::optional<FramePayload>& data)
{
    if (!data || !data->bytes || data->size == 0)
        return std::nullopt;
    std::int64_t elements = 1;
    for (std::int64_t d : data->shape) {
        if (d < 0)
            return std::nullopt;
        elements *= d;
    }
    // An empty shape passes, meaning a flat run. A stated shape must multiply out to the byte
    // count: {2, 3, 4} fits 24 bytes and is refused for 20, and a zero dimension never fits.
    if (!data->shape.empty() && static_cast<std::uint64_t>(elements) != data->size)
        return std::nullopt;
    return data;
}

std::optional<std::span<std::uint8_t>> _frame_payload_u8(const std::optional<FramePayload>& data)
{
    if (!data || !data->bytes || data->size == 0)
        return std::nullopt;
    return std::span<std::uint8_t>(data->bytes, data->size);
}

NdiPicture _bgra_frame_from_ndi(const VideoFrame& vf, bool with_opencv)
{
    const std::int64_t xres = vf.xres.value_or(0);
    const std::int64_t yres = vf.yres.value_or(0);
    const std::int64_t stride = vf.line_stride_in_bytes.value_or(0);
    const std::optional<std::uint32_t> code = vf.FourCC;

    // A shape that contradicts the size does not end the conversion; the same bytes are tried
    // again below as a flat run.
    const std::optional<FramePayload> shaped = _frame_array(vf.data);
    if (shaped && shaped->shape.size() == 3 && shaped->shape[2] == 4)
        return from_shaped(*shaped, xres, yres, code);

    const std::optional<std::span<std::uint8_t>> plain = _frame_payload_u8(vf.data);
    if (!plain)
        return fail("NDI frame payload is empty.");
    // The flat path has no shape to fall back on, so both dimensions must be positive from here
    // on.
    if (xres <= 0 || yres <= 0)
        return fail("NDI frame has invalid dimensions (xres=" + std::to_string(xres) + ", yres=" + std::to_string(yres) +
                    ", stride=" + std::to_string(stride) + ", shape=" + shape_text(shaped) + ").");
    const auto have = static_cast<std::int64_t>(plain->size());
    std::uint8_t* bytes = plain->data();
    const int w = static_cast<int>(xres);
    const int h = static_cast<int>(yres);
    // Row length and bytes needed by the table of each family; false when the payload falls short.
    auto sizes_ok = [&](std::int64_t min_row, std::int64_t rows, std::int64_t& row_bytes) {
        // A zero or missing stride means unpadded rows. A negative one, or one shorter than a row,
        // fails the first test, so the size product is not relied on for it.
        row_bytes = stride != 0 ? stride : min_row;
        return row_bytes >= min_row && have >= rows * row_bytes;
    };
    std::int64_t row_bytes = 0;

    if (code == FOURCC_VIDEO_TYPE_BGRA || code == FOURCC_VIDEO_TYPE_BGRX) {
        if (!sizes_ok(xres * 4, yres, row_bytes))
            return fail("NDI BGRA frame is smaller than expected.");
        cv::Mat view(h, w, CV_8UC4, bytes, static_cast<std::size_t>(row_bytes));
        // Padded rows are cloned, which makes the picture contiguous; the alpha fill then lands in
        // the clone. Without padding the view itself is returned.
        cv::Mat out = row_bytes == xres * 4 ? view : view.clone();
        if (code == FOURCC_VIDEO_TYPE_BGRX)
            set_alpha(out);
        return ok(out);
    }
    if (code == FOURCC_VIDEO_TYPE_RGBA || code == FOURCC_VIDEO_TYPE_RGBX) {
        if (!sizes_ok(xres * 4, yres, row_bytes))
            return fail("NDI RGBA frame is smaller than expected.");
        const cv::Mat view(h, w, CV_8UC4, bytes, static_cast<std::size_t>(row_bytes));
        return ok(swap_red_blue(view, code == FOURCC_VIDEO_TYPE_RGBX));
    }
    // The four-byte formats are answered above, so the switch affects just the YUV formats and
    // unknown codes.
    if (!with_opencv)
        return fail("Unsupported NDI pixel format " + fourcc_or_none(code) + "; OpenCV conversion unavailable.");

    cv::Mat out;
    if (code == FOURCC_VIDEO_TYPE_UYVY) {
        if (!sizes_ok(xres * 2, yres, row_bytes))
            return fail("NDI UYVY frame is smaller than expected.");
        const cv::Mat view(h, w, CV_8UC2, bytes, static_cast<std::size_t>(row_bytes));
        cv::cvtColor(view, out, cv::COLOR_YUV2BGRA_UYVY);
        return ok(out);
    }
    const bool nv12 = code == FOURCC_VIDEO_TYPE_NV12;
    const bool planar = code == FOURCC_VIDEO_TYPE_I420 || code == FOURCC_VIDEO_TYPE_YV12;
    if (!nv12 && !planar)
        return fail("Unsupported NDI pixel format " + fourcc_or_none(code) + ".");
    // Both families hold one and a half rows of bytes per luma row: 1920 x 1080 unpadded needs
    // 1620 rows of 1920, or 3110400 bytes. For padded planar frames this also bounds what
    // repack_planar reads.
    if (!sizes_ok(xres, yres + yres / 2, row_bytes))
        return fail(nv12 ? "NDI NV12 frame is smaller than expected." : "NDI planar YUV frame is smaller than expected.");
    // NV12's interleaved chroma rows share the luma stride; the planar chroma planes have their own.
    const cv::Mat view = planar && row_bytes != xres ? repack_planar(bytes, w, h, row_bytes)
                                                      : cv::Mat(h + h / 2, w, CV_8UC1, bytes, static_cast<std::size_t>(row_bytes));
    const int conversion = nv12 ? cv::COLOR_YUV2BGRA_NV12
                           : code == FOURCC_VIDEO_TYPE_I420 ? cv::COLOR_YUV2BGRA_I420
                                                            : cv::COLOR_YUV2BGRA_YV12;
    cv::cvtColor(view, out, conversion);
    return ok(out);
}

}  // namespace bl::video
