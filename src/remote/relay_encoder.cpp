/*
 * Scales a picture down where needed and compresses it to JPEG bytes through one libjpeg-turbo
 * handle, created in the constructor, reused by each encode call and destroyed with the object.
 */
#include "remote/relay_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <stdexcept>

namespace bl::remote {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress())
{
    if (!handle_)
        throw std::runtime_error(std::string("JPEG compressor unavailable: ") + tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder()
{
    if (handle_)
        tjDestroy(static_cast<tjhandle>(handle_));
}

std::string JpegEncoder::encode(const QImage& image, int quality, int max_width)
{
    QImage picture = image;
    if (picture.isNull())
        return {};
    // Out-of-range settings are pulled in, not refused: a width of 100 counts as 320 and a quality
    // of 99 as 95.
    const int width_limit = std::max(320, max_width);
    const int q = std::clamp(quality, 30, 95);
    if (picture.width() > width_limit)
        picture = picture.scaledToWidth(width_limit, Qt::SmoothTransformation);
    // 32-bit pixels in memory order, as the compressor reads them without a conversion of its own.
    if (picture.format() != QImage::Format_RGB32 && picture.format() != QImage::Format_ARGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    // Qt holds these pixels as native 32-bit words, so the byte order in memory depends on the
    // machine. The fourth byte is ignored, alpha included.
    constexpr int pixel_format = TJPF_BGRX;
#else
    constexpr int pixel_format = TJPF_XRGB;
#endif
    auto* h = static_cast<tjhandle>(handle_);
    // Starting from null lets the library allocate the output, which is why both paths below
    // release it with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(h, picture.constBits(), picture.width(), static_cast<int>(picture.bytesPerLine()),
                               picture.height(), pixel_format, &out, &size, TJSAMP_420, q, 0);
    if (rc != 0) {
        const std::string why = tjGetErrorStr2(h);
        tjFree(out);
        throw std::runtime_error("JPEG encoding failed: " + why);
    }
    std::string bytes(reinterpret_cast<const char*>(out), size);
    tjFree(out);
    return bytes;
}

}  // namespace bl::remote
