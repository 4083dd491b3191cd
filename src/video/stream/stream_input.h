#pragma once

// An FFmpeg input opened for its first video stream, with the decoder of that stream set up: what
// the stream workers open and hand to a FrameDrainer. The worker opens and closes it; the drainer
// only reads and decodes it, and it is never closed while a drainer may still be inside it.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

struct AVFormatContext;
struct AVCodecContext;

namespace bl::video {

// An open or decode failure, with FFmpeg's own text.
class StreamError : public std::runtime_error {
public:
    explicit StreamError(const std::string& text, int code = 0) : std::runtime_error(text), code_(code) {}
    // FFmpeg's error code, 0 for our own failures.
    int code() const { return code_; }
    bool protocol_not_found() const;

private:
    int code_;
};

struct StreamOpenOptions {
    std::string url;
    // Input format to force ("mpegts"); empty: FFmpeg probes.
    std::string input_format;
    // FFmpeg's protocol whitelist: only these protocols may be opened, beneath the input too.
    std::string protocols;
    // Options of the open; what the demuxer does not take goes on to the decoder's open.
    std::map<std::string, std::string> av_options;
    // The decoder's low-delay flag, one thread, no frame or slice threading.
    bool low_delay_decoder = false;
    // Polled by FFmpeg while it blocks; true aborts the blocking call.
    bool (*interrupt)(void* opaque) = nullptr;
    void* interrupt_opaque = nullptr;
};

class StreamInput {
public:
    // Throws StreamError; "No video stream found in source" when the input has no video. Options
    // neither the demuxer nor the decoder took are logged on `logger_name` at debug level.
    static std::unique_ptr<StreamInput> open(const StreamOpenOptions& options, const char* logger_name);
    ~StreamInput();  // close()
    StreamInput(const StreamInput&) = delete;
    StreamInput& operator=(const StreamInput&) = delete;

    // Closes the input and its decoder; never fails.
    void close() noexcept;

    AVFormatContext* format() const { return fmt_; }
    AVCodecContext* decoder() const { return dec_; }
    int stream_index() const { return stream_index_; }

private:
    StreamInput() = default;
    static int on_interrupt(void* self);

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    int stream_index_ = -1;
    bool (*interrupt_)(void*) = nullptr;
    void* interrupt_opaque_ = nullptr;
};

// FFmpeg's text for an error code.
std::string av_error_text(int code);

// Sets FFmpeg's log level to fatal only, so nothing it says reaches the worker's standard error.
void quiet_ffmpeg_logging() noexcept;

// Whether the FFmpeg this process runs on can decode streams: its libraries are the ones the program
// was built against (same major versions) and it has the demuxer `demuxer` ("rtsp", "mpegts").
// FFmpeg is linked, so there is nothing to load; this is what "the library is missing" means here.
bool stream_decoding_available(const char* demuxer) noexcept;

// Points descriptor 2 at the null device, so that no library writes to the worker's console.
void redirect_stderr_to_null() noexcept;

// StreamInput::open with `opening` true for the length of the open, however it ends: an interrupt
// callback that the decoding calls as well tells the open's waits from the decoding's by it.
inline std::unique_ptr<StreamInput> open_flagged(const StreamOpenOptions& options, const char* logger_name,
                                                 bool& opening)
{
    struct Raised {
        bool& flag;
        ~Raised() { flag = false; }
    } raised{opening};
    opening = true;
    return StreamInput::open(options, logger_name);
}

}  // namespace bl::video
