#pragma once

// The relay's JPEG step: a picture scaled down (smoothly, never up) to the stream's largest width
// and written as a baseline JPEG (4:2:0) at the stream's quality with libjpeg-turbo. One encoder
// per thread: it keeps its compressor between pictures.

#include <QImage>

#include <string>

namespace bl::remote {

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Quality counts as 30..95, the width as at least 320. Empty for a null picture; throws
    // std::runtime_error with the library's reason when the picture cannot be written.
    std::string encode(const QImage& image, int quality, int max_width);

private:
    void* handle_ = nullptr;
};

}  // namespace bl::remote
