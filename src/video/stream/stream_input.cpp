/*
 * Opens an FFmpeg input, picks its first video stream and sets up a decoder for it, turning
 * failures into StreamError. One option dictionary travels through the open: the demuxer takes its
 * options out, the decoder is offered the rest, and what is still left is logged. The object owns
 * both FFmpeg contexts from the moment they exist, so a throw at any step releases them through
 * the destructor. The process-wide helpers here silence FFmpeg's log and standard error and check
 * that the running libraries match the headers.
 */
#include "video/stream/stream_input.h"

#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace bl::video {

namespace {

void log_unused(AVDictionary* dict, const char* logger_name)
{
    // What nobody consumed is a misspelt or retired option: said, not fatal.
    const AVDictionaryEntry* e = nullptr;
    // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the last entry back in
    // moves on to the next.
    while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
        log::get_logger(logger_name).debug("FFmpeg did not use the option %s", std::string(e->key));
}

// Holds the address of the dictionary pointer, not its value, because FFmpeg's calls replace the
// pointer as they take options out. Whatever it points to at the end of the scope is freed, also
// after a throw.
struct DictFree {
    void operator()(AVDictionary** d) const { av_dict_free(d); }
};

}  // namespace

int StreamInput::on_interrupt(void* self)
{
    // Called from inside FFmpeg: nothing may be thrown through it; a hook that fails cuts the wait.
    try {
        auto* in = static_cast<StreamInput*>(self);
        // 1 makes FFmpeg abandon the blocking call with an error; without a hook the answer is 0
        // and it keeps waiting.
        return in->interrupt_ && in->interrupt_(in->interrupt_opaque_) ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

std::string av_error_text(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

bool StreamError::protocol_not_found() const { return code_ == AVERROR_PROTOCOL_NOT_FOUND; }

void redirect_stderr_to_null() noexcept
{
    // If the null device cannot be opened, descriptor 2 stays as it was. The duplicate does not
    // inherit O_CLOEXEC, so it survives an exec.
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 2);
        ::close(null_fd);
    }
}

void quiet_ffmpeg_logging() noexcept { av_log_set_level(AV_LOG_FATAL); }

bool stream_decoding_available(const char* demuxer) noexcept
{
    // Fields of FFmpeg's structs are read directly in this code, and their layout is only stable
    // within one major version.
    const bool same_libraries = AV_VERSION_MAJOR(avformat_version()) == LIBAVFORMAT_VERSION_MAJOR &&
                                AV_VERSION_MAJOR(avcodec_version()) == LIBAVCODEC_VERSION_MAJOR &&
                                AV_VERSION_MAJOR(swscale_version()) == LIBSWSCALE_VERSION_MAJOR &&
                                AV_VERSION_MAJOR(avutil_version()) == LIBAVUTIL_VERSION_MAJOR;
    return same_libraries && av_find_input_format(demuxer) != nullptr;
}

std::unique_ptr<StreamInput> StreamInput::open(const StreamOpenOptions& options, const char* logger_name)
{
    std::unique_ptr<StreamInput> in(new StreamInput());
    AVDictionary* dict = nullptr;
    const std::unique_ptr<AVDictionary*, DictFree> dict_owner(&dict);
    for (const auto& [k, v] : options.av_options)
        av_dict_set(&dict, k.c_str(), v.c_str(), 0);
    // Set after the caller's options, so it overwrites a "protocol_whitelist" among them.
    av_dict_set(&dict, "protocol_whitelist", options.protocols.c_str(), 0);

    in->fmt_ = avformat_alloc_context();
    if (!in->fmt_)
        throw StreamError("out of memory");
    // The hook has to be in place before the open, which can already block. The raw pointer stays
    // valid because the object lives on the heap, cannot be copied and closes the context in its
    // own destructor.
    if (options.interrupt) {
        in->interrupt_ = options.interrupt;
        in->interrupt_opaque_ = options.interrupt_opaque;
        in->fmt_->interrupt_callback.callback = &StreamInput::on_interrupt;
        in->fmt_->interrupt_callback.opaque = in.get();
    }
    const AVInputFormat* forced = nullptr;
    if (!options.input_format.empty() && !(forced = av_find_input_format(options.input_format.c_str())))
        throw StreamError("unknown input format " + options.input_format);
    // On return `dict` holds only the entries the demuxer did not take.
    int rc = avformat_open_input(&in->fmt_, options.url.c_str(), forced, &dict);
    if (rc < 0) {
        in->fmt_ = nullptr;  // freed by the failed open
        log_unused(dict, logger_name);
        throw StreamError(av_error_text(rc), rc);
    }
    // Some formats carry no full stream description in their header; this reads packets to fill in
    // the codec parameters used below.
    rc = avformat_find_stream_info(in->fmt_, nullptr);
    if (rc < 0)
        throw StreamError(av_error_text(rc), rc);

    int index = -1;
    for (unsigned i = 0; i < in->fmt_->nb_streams; ++i) {
        if (in->fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0)
        throw StreamError("No video stream found in source");
    in->stream_index_ = index;
    const AVCodecParameters* par = in->fmt_->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw StreamError("No decoder for the video stream");
    in->dec_ = avcodec_alloc_context3(codec);
    if (!in->dec_)
        throw StreamError("out of memory");
    rc = avcodec_parameters_to_context(in->dec_, par);
    if (rc < 0)
        throw StreamError(av_error_text(rc), rc);
    // Flags and threading must be set before avcodec_open2, which sets up the decoder's threads
    // from them.
    if (options.low_delay_decoder) {
        in->dec_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        in->dec_->thread_count = 1;
        in->dec_->thread_type = 0;
    }
    // The whitelist was the demuxer's; decoder options ("flags") are the decoder's to take.
    av_dict_set(&dict, "protocol_whitelist", nullptr, 0);
    rc = avcodec_open2(in->dec_, codec, &dict);
    log_unused(dict, logger_name);
    if (rc < 0)
        throw StreamError(av_error_text(rc), rc);
    return in;
}

StreamInput::~StreamInput() { close(); }

void StreamInput::close() noexcept
{
    // Both calls set the pointer to null, so an explicit close followed by the destructor's
    // releases nothing twice.
    if (dec_)
        avcodec_free_context(&dec_);
    if (fmt_)
        avformat_close_input(&fmt_);
}

}  // namespace bl::video
