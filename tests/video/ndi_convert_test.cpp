// NDI frame conversion: byte tables for every pixel format, padded strides, the size checks and
// their texts, and where the picture shares the frame's memory.

#include "rig/ndi_test_kit.h"

#include "video/ndi/ndi_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using namespace bl::video;
using namespace bl::video::ndi;
using bl::test::payload_size;
using bl::test::solid_payload;

using Px = std::array<int, 4>;

// Builds a frame that points into `bytes` without copying them, so the vector must stay alive and
// keep its size while the frame or a picture sharing its memory is used. An empty vector leaves
// `data` unset, which is how the tests make a frame without payload.
VideoFrame frame(std::uint32_t fourcc, int w, int h, int stride, std::vector<std::uint8_t>& bytes,
                 std::vector<std::int64_t> shape = {})
{
    VideoFrame f;
    f.xres = w;
    f.yres = h;
    f.line_stride_in_bytes = stride;
    f.FourCC = fourcc;
    if (!bytes.empty())
        f.data = FramePayload{bytes.data(), bytes.size(), std::move(shape)};
    return f;
}

// Finds the row through the matrix's own row step, so it also reads pictures whose rows are padded
// or cut from a wider one. The result is in B, G, R, A order, and the coordinates are not checked.
Px pixel(const cv::Mat& m, int x, int y)
{
    const std::uint8_t* p = m.ptr<std::uint8_t>(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Every pixel of `m` is `want` (within `tol` per channel).
void expect_solid(const cv::Mat& m, Px want, int tol, const std::string& what)
{
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x) {
            const Px got = pixel(m, x, y);
            for (int c = 0; c < 4; ++c)
                if (std::abs(got[c] - want[c]) > tol) {
                    // Returns after the first difference, so a wholly wrong picture gives one
                    // readable failure instead of one per channel and pixel. An empty matrix
                    // passes without a comparison, which is why the callers check the size first.
                    ADD_FAILURE() << what << " at (" << x << ", " << y << ") channel " << c << ": " << got[c]
                                  << " != " << want[c];
                    return;
                }
        }
}

TEST(NdiConvertBytes, FourByteFormatsPlainAndShaped)
{
    struct Case {
        std::uint32_t fourcc;
        Px in, out;
    };
    // Both columns are in memory order. RGBA bytes 10, 20, 30, 40 come out as 30, 20, 10, 40
    // because red and blue change places, while the X formats get alpha 255 whatever their fourth
    // byte holds.
    const Case cases[] = {
        {FOURCC_VIDEO_TYPE_BGRA, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {FOURCC_VIDEO_TYPE_BGRX, {1, 2, 3, 0}, {1, 2, 3, 255}},
        {FOURCC_VIDEO_TYPE_RGBA, {10, 20, 30, 40}, {30, 20, 10, 40}},
        {FOURCC_VIDEO_TYPE_RGBX, {10, 20, 30, 40}, {30, 20, 10, 255}},
    };
    for (const Case& c : cases) {
        // The shape is rows, columns, channels, so a frame 6 wide and 4 high has {4, 6, 4}. The
        // sides differ so that a mix-up of width and height shows in the size check.
        for (bool shaped : {false, true}) {
            std::vector<std::uint8_t> bytes = solid_payload(c.fourcc, 6, 4, 0, c.in[0], c.in[1], c.in[2], c.in[3]);
            const NdiPicture r = _bgra_frame_from_ndi(frame(c.fourcc, 6, 4, 0, bytes, shaped ? std::vector<std::int64_t>{4, 6, 4}
                                                                                            : std::vector<std::int64_t>{}));
            const std::string what = fourcc_text(c.fourcc) + (shaped ? " shaped" : " plain");
            ASSERT_TRUE(r.picture) << what << ": " << r.message;
            EXPECT_EQ(r.message, "");
            EXPECT_EQ(r.picture->size(), cv::Size(6, 4)) << what;
            expect_solid(*r.picture, c.out, 0, what);
        }
    }
}

// BT.601 video range, as the converter computes it.
Px bt601(int y, int u, int v)
{
    // Clamps before rounding, so a value outside the byte range ends at 0 or 255 and does not
    // wrap.
    auto clamp = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
    // For y=81, u=90, v=240, c is 1.164 * 65 = 75.66. Blue is 75.66 - 76.68 and green 75.66 -
    // 91.06 + 14.86, both just below 0 and clamped to it; red is 75.66 + 178.75, rounded to 254.
    // The expected pixel is {0, 0, 254, 255}.
    const double c = 1.164 * (y - 16);
    return {clamp(c + 2.018 * (u - 128)), clamp(c - 0.813 * (v - 128) - 0.391 * (u - 128)), clamp(c + 1.596 * (v - 128)), 255};
}

TEST(NdiConvertBytes, YuvFormatsAgreeWithEachOtherAtAnyStride)
{
    struct Colour {
        int y, u, v;
    };
    const std::uint32_t formats[] = {FOURCC_VIDEO_TYPE_UYVY, FOURCC_VIDEO_TYPE_NV12, FOURCC_VIDEO_TYPE_I420,
                                     FOURCC_VIDEO_TYPE_YV12};
    // Black, white, and a colour whose chroma tells U from V.
    for (const Colour& col : {Colour{16, 128, 128}, Colour{235, 128, 128}, Colour{81, 90, 240}}) {
        const Px want = bt601(col.y, col.u, col.v);
        for (std::uint32_t f : formats) {
            const int w = 16, h = 8;
            // UYVY holds two pixels in four bytes, so a packed row takes 2 * w bytes. For the
            // other three formats the stride is that of the luma plane, one byte per pixel.
            const int packed = f == FOURCC_VIDEO_TYPE_UYVY ? w * 2 : w;
            // Stride 0 means tightly packed rows and must give the same picture as the packed
            // stride spelled out. The third value adds 64 bytes of padding per row: 96 for UYVY
            // and 80 for the others at this width.
            for (int stride : {0, packed, packed + 64}) {
                std::vector<std::uint8_t> bytes = solid_payload(f, w, h, stride, std::uint8_t(col.y),
                                                                std::uint8_t(col.u), std::uint8_t(col.v));
                const NdiPicture r = _bgra_frame_from_ndi(frame(f, w, h, stride, bytes));
                const std::string what = fourcc_text(f) + " stride " + std::to_string(stride) + " y=" + std::to_string(col.y);
                ASSERT_TRUE(r.picture) << what << ": " << r.message;
                EXPECT_EQ(r.picture->size(), cv::Size(w, h)) << what;
                EXPECT_TRUE(r.picture->isContinuous()) << what;
                // The tolerance of 3 leaves room for rounding that differs from the floating-point
                // formula above. It cannot hide U and V being exchanged: for the third colour that
                // would move blue from 0 to 255.
                expect_solid(*r.picture, want, 3, what);
            }
        }
    }
}

TEST(NdiConvertChecks, RefusalsAndTheirTexts)
{
    struct Case {
        const char* what;
        std::uint32_t fourcc;
        int w, h, stride;
        long bytes;  // payload size; -1: none
        std::string message;
    };
    // A 1920 x 1080 NV12 picture has 1080 luma rows and 540 rows of interleaved chroma, 1620 rows
    // of 1920 bytes, or 3,110,400 bytes.
    const long nv12_hd = 1620L * 1920;
    // The short rows sit one byte under the need of a 4 x 2 picture: 32 bytes for the four-byte
    // formats, 16 for UYVY, 12 for planar YUV. A stride of 12 is refused even with 1000 bytes
    // present, since a BGRA row of 4 pixels takes 16. The first row is wrong in two ways and shows
    // that the payload is looked at before the dimensions.
    const std::vector<Case> cases = {
        {"no payload, bad dimensions too", FOURCC_VIDEO_TYPE_BGRA, 0, 0, 0, -1, "NDI frame payload is empty."},
        {"no width", FOURCC_VIDEO_TYPE_BGRA, 0, 2, 0, 12, "NDI frame has invalid dimensions (xres=0, yres=2, stride=0, shape=(12,))."},
        {"negative height", FOURCC_VIDEO_TYPE_UYVY, 4, -1, 8, 16, "NDI frame has invalid dimensions (xres=4, yres=-1, stride=8, shape=(16,))."},
        {"stride below a row", FOURCC_VIDEO_TYPE_BGRA, 4, 2, 12, 1000, "NDI BGRA frame is smaller than expected."},
        {"negative stride", FOURCC_VIDEO_TYPE_BGRX, 4, 2, -16, 1000, "NDI BGRA frame is smaller than expected."},
        {"one byte short", FOURCC_VIDEO_TYPE_BGRA, 4, 2, 0, 31, "NDI BGRA frame is smaller than expected."},
        {"RGBA short", FOURCC_VIDEO_TYPE_RGBX, 4, 2, 0, 31, "NDI RGBA frame is smaller than expected."},
        {"UYVY short", FOURCC_VIDEO_TYPE_UYVY, 4, 2, 0, 15, "NDI UYVY frame is smaller than expected."},
        {"NV12 1080p one byte short", FOURCC_VIDEO_TYPE_NV12, 1920, 1080, 0, nv12_hd - 1, "NDI NV12 frame is smaller than expected."},
        {"NV12 1081 rows needs 1621", FOURCC_VIDEO_TYPE_NV12, 1920, 1081, 0, nv12_hd, "NDI NV12 frame is smaller than expected."},
        {"I420 short", FOURCC_VIDEO_TYPE_I420, 4, 2, 0, 11, "NDI planar YUV frame is smaller than expected."},
        {"YV12 short", FOURCC_VIDEO_TYPE_YV12, 4, 2, 0, 11, "NDI planar YUV frame is smaller than expected."},
        {"unknown format", fourcc('A', 'B', 'C', 'D'), 4, 2, 0, 64, "Unsupported NDI pixel format ABCD."},
    };
    for (const Case& c : cases) {
        // A size of -1 becomes an empty vector, which frame() turns into a frame without payload.
        std::vector<std::uint8_t> bytes(c.bytes > 0 ? std::size_t(c.bytes) : 0, 7);
        const NdiPicture r = _bgra_frame_from_ndi(frame(c.fourcc, c.w, c.h, c.stride, bytes));
        EXPECT_FALSE(r.picture) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
    }
    // The other side of the boundary: exactly the needed size is accepted, where one byte less was
    // refused above.
    std::vector<std::uint8_t> enough(std::size_t(nv12_hd), 16);
    EXPECT_TRUE(_bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_NV12, 1920, 1080, 0, enough)).picture) << "3,110,400 bytes suffice";

    std::vector<std::uint8_t> bytes(64, 7);
    VideoFrame no_format = frame(FOURCC_VIDEO_TYPE_BGRA, 4, 2, 0, bytes);
    // A frame may carry no format at all. That gets the same refusal as an unknown one, with
    // "None" in place of the four letters.
    no_format.FourCC.reset();
    EXPECT_EQ(_bgra_frame_from_ndi(no_format).message, "Unsupported NDI pixel format None.");
}

TEST(NdiConvertChecks, WithoutOpenCvOnlyTheFourByteFormatsConvert)
{
    // Two bytes are far too few for 64 x 64, so a size check that ran before the test for OpenCV
    // would show up as a different text.
    std::vector<std::uint8_t> tiny(2, 0);
    for (std::uint32_t f : {FOURCC_VIDEO_TYPE_UYVY, FOURCC_VIDEO_TYPE_NV12, FOURCC_VIDEO_TYPE_I420, FOURCC_VIDEO_TYPE_YV12,
                            fourcc('A', 'B', 'C', 'D')}) {
        const NdiPicture r = _bgra_frame_from_ndi(frame(f, 64, 64, 0, tiny), false);
        EXPECT_EQ(r.message, "Unsupported NDI pixel format " + fourcc_text(f) + "; OpenCV conversion unavailable.")
            << "before any size check";
    }
    // Reordering four-byte pixels does not depend on the OpenCV switch, so these formats still
    // give a picture when the last argument is false.
    for (std::uint32_t f : {FOURCC_VIDEO_TYPE_BGRA, FOURCC_VIDEO_TYPE_RGBA}) {
        std::vector<std::uint8_t> bytes = solid_payload(f, 2, 2, 0, 1, 2, 3, 4);
        EXPECT_TRUE(_bgra_frame_from_ndi(frame(f, 2, 2, 0, bytes), false).picture) << fourcc_text(f);
    }
}

TEST(NdiConvertMemory, PicturesShareTheFrameOnlyWhereNoCopyIsNeeded)
{
    // Shaped 1080 x 1920 x 4: a window cut to the frame's own size, never wider than the payload.
    std::vector<std::uint8_t> big(1080u * 1920u * 4u, 9);
    // The window starts at the payload's first pixel, hence the equal data pointers. Its rows are
    // 1280 pixels wide but still lie 1920 pixels apart in memory, so code that reads it has to go
    // by the row step.
    const NdiPicture cut = _bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_BGRA, 1280, 720, 0, big, {1080, 1920, 4}));
    ASSERT_TRUE(cut.picture);
    EXPECT_EQ(cut.picture->size(), cv::Size(1280, 720));
    EXPECT_EQ(cut.picture->data, big.data());
    // The width asked for, 2000, is limited to the 1920 columns the shape has, while the height of
    // 720 fits and is kept.
    const NdiPicture wide = _bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_BGRA, 2000, 720, 0, big, {1080, 1920, 4}));
    EXPECT_EQ(wide.picture->size(), cv::Size(1920, 720));
    // A width of 0 is refused for a plain payload, but with a shape the array knows its own size.
    // The frame's 720 rows are then ignored as well, and all 1080 come back.
    const NdiPicture whole = _bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_BGRA, 0, 720, 0, big, {1080, 1920, 4}));
    EXPECT_EQ(whole.picture->size(), cv::Size(1920, 1080)) << "the shaped path takes the whole array";

    // Plain, packed: the payload itself; BGRX's alpha is set in the frame's own memory.
    std::vector<std::uint8_t> packed = solid_payload(FOURCC_VIDEO_TYPE_BGRX, 1920, 4, 0, 1, 2, 3, 0);
    const NdiPicture same = _bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_BGRX, 1920, 4, 0, packed));
    EXPECT_EQ(same.picture->data, packed.data());
    // The payload went in with alpha 0. Reading 255 from the test's own vector shows that
    // converting changes the caller's bytes, so whoever needs the original ones must copy them
    // first.
    EXPECT_EQ(packed[3], 255);

    // Plain, padded rows: cut to the picture and copied into one contiguous run.
    std::vector<std::uint8_t> padded = solid_payload(FOURCC_VIDEO_TYPE_BGRA, 1920, 4, 7684, 5, 6, 7, 8);
    // A row of 1920 pixels takes 7680 bytes, so a stride of 7684 leaves 4 bytes of padding behind
    // each row. Sharing the memory would leave those gaps between the rows, so here the data
    // pointer has to differ.
    const NdiPicture copy = _bgra_frame_from_ndi(frame(FOURCC_VIDEO_TYPE_BGRA, 1920, 4, 7684, padded));
    ASSERT_TRUE(copy.picture);
    EXPECT_NE(copy.picture->data, padded.data());
    EXPECT_TRUE(copy.picture->isContinuous());
    EXPECT_EQ(copy.picture->size(), cv::Size(1920, 4));
    expect_solid(*copy.picture, {5, 6, 7, 8}, 0, "padded BGRA");
}

}  // namespace
