/*
 * Carries pictures, records, status texts and commands between a parent and its worker process
 * through two shared mappings: a channel with the frame lock and three rings, and a frame block
 * with one header and one picture. The parent creates the channel, starts the child with both
 * descriptors and names it as peer; the child attaches by name. FrameWriter copies a picture under
 * the frame lock and then queues a record of it. FramePoll empties the record ring, checks the
 * newest record and copies the picture out under the same lock. Commands go the other way, through
 * ConfigPush.
 */
#include "video/worker_channel.h"

#include "core/log.h"
#include "core/loose.h"

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace bl::video {

namespace {

constexpr std::uint64_t CHANNEL_MAGIC = 0x424c564944434831ull;  // "BLVIDCH1"

// Slot sizes: a record is a few numbers; a status text or event fits 4 KiB; a command carries the
// whole feed configuration.
constexpr QueueShape META_SHAPE{META_Q_CAPACITY, 256};
constexpr QueueShape STATUS_SHAPE{STATUS_Q_CAPACITY, 4096};
constexpr QueueShape CTRL_SHAPE{CTRL_Q_CAPACITY, 64 * 1024};

// The start of the mapping, read by both processes, so both must agree on its fields and their
// order. The slots of the three rings follow it at the offsets below.
struct ChannelLayout {
    std::uint64_t magic;
    std::uint32_t frame_lock;
    QueueState meta;
    QueueState status;
    QueueState ctrl;
};

// Rounds up to a multiple of 64: 1 and 64 give 64, 65 gives 128. Each ring's slots so begin on a
// 64-byte boundary of the mapping.
constexpr std::size_t align_up(std::size_t n) { return (n + 63) / 64 * 64; }
constexpr std::size_t META_OFFSET = align_up(sizeof(ChannelLayout));
constexpr std::size_t STATUS_OFFSET = META_OFFSET + align_up(META_SHAPE.bytes());
constexpr std::size_t CTRL_OFFSET = STATUS_OFFSET + align_up(STATUS_SHAPE.bytes());
constexpr std::size_t CHANNEL_BYTES = CTRL_OFFSET + align_up(CTRL_SHAPE.bytes());

ChannelLayout* layout(const SharedMapping& m) { return reinterpret_cast<ChannelLayout*>(m.data()); }

}  // namespace

std::size_t channel_lock_offset(ChannelLock which)
{
    switch (which) {
    case ChannelLock::Frame: return offsetof(ChannelLayout, frame_lock);
    case ChannelLock::Records: return offsetof(ChannelLayout, meta) + offsetof(QueueState, lock);
    case ChannelLock::Status: return offsetof(ChannelLayout, status) + offsetof(QueueState, lock);
    case ChannelLock::Commands: return offsetof(ChannelLayout, ctrl) + offsetof(QueueState, lock);
    }
    return 0;
}

WorkerChannel::WorkerChannel(SharedMapping mapping)
    : mapping_(std::move(mapping)),
      frame_lock_(&layout(mapping_)->frame_lock),
      meta_q_(&layout(mapping_)->meta, mapping_.data() + META_OFFSET, META_SHAPE),
      status_q_(&layout(mapping_)->status, mapping_.data() + STATUS_OFFSET, STATUS_SHAPE),
      ctrl_q_(&layout(mapping_)->ctrl, mapping_.data() + CTRL_OFFSET, CTRL_SHAPE)
{
}

WorkerChannel WorkerChannel::create()
{
    SharedMapping m = SharedMapping::create(CHANNEL_BYTES, "bl-video-channel");
    ChannelLayout* l = layout(m);
    SharedLock::init(&l->frame_lock);
    ChannelQueue::init(&l->meta);
    ChannelQueue::init(&l->status);
    ChannelQueue::init(&l->ctrl);
    // Written once the locks and rings are initialised; attach() refuses a mapping without it.
    l->magic = CHANNEL_MAGIC;
    return WorkerChannel(std::move(m));
}

WorkerChannel WorkerChannel::attach(const std::string& name)
{
    SharedMapping m = SharedMapping::attach(name, CHANNEL_BYTES);
    if (layout(m)->magic != CHANNEL_MAGIC)
        throw std::runtime_error("not a worker channel: " + name);
    WorkerChannel ch(std::move(m));
    ch.set_peer(::getppid());  // a worker dies with its parent, so this stays its parent
    return ch;
}

// The peer is the process at the other end: the child's pid in the parent, the parent's pid in the
// child. The frame lock and all three queues must be given the same one.
void WorkerChannel::set_peer(pid_t peer) noexcept
{
    frame_lock_.set_peer(peer);
    meta_q_.set_peer(peer);
    status_q_.set_peer(peer);
    ctrl_q_.set_peer(peer);
}

bool frame_size_fits(std::int64_t w, std::int64_t h, std::int64_t nbytes, std::int64_t capacity)
{
    // Ruling out h <= 0 first also keeps the division below from dividing by zero.
    if (w <= 0 || h <= 0 || nbytes <= 0 || nbytes > capacity)
        return false;
    // w x h x 4 <= capacity, asked so that nothing can overflow on the way.
    if (w > capacity / 4 / h)
        return false;
    return w * h * 4 == nbytes;
}

void copy_bgra(const BgraView& v, std::uint8_t* dst)
{
    const std::int64_t out_w = v.out_w();
    const std::int64_t out_h = v.out_h();
    const std::size_t out_row = static_cast<std::size_t>(out_w) * 4;
    // Without skipped pixels or padding between rows the picture is one contiguous run, so a
    // single copy does.
    if (v.step == 1 && v.row_stride == v.w * 4) {
        std::memcpy(dst, v.data, out_row * static_cast<std::size_t>(out_h));
        return;
    }
    for (std::int64_t r = 0; r < out_h; ++r) {
        // Output row r comes from source row r * step; with a step of 2, row 3 is read from source
        // row 6. The output rows are packed without padding whatever the source stride is.
        const std::uint8_t* src = v.data + r * v.step * v.row_stride;
        std::uint8_t* out = dst + static_cast<std::size_t>(r) * out_row;
        if (v.step == 1) {
            std::memcpy(out, src, out_row);
            continue;
        }
        for (std::int64_t c = 0; c < out_w; ++c)
            std::memcpy(out + c * 4, src + c * v.step * 4, 4);
    }
}

QImage _build_qimage(const std::uint8_t* data, int w, int h, std::int64_t bytes_per_line)
{
    // This QImage only refers to `data`. The deep copy lets the picture outlive the frame lock and
    // the next write into the block; it is null when its memory cannot be had.
    const QImage view(data, w, h, static_cast<qsizetype>(bytes_per_line), QImage::Format_ARGB32);
    return view.copy();
}

FrameBlock FrameBlock::create(std::int64_t capacity)
{
    // `capacity` counts pixel bytes only; the header comes on top of it.
    SharedMapping m = SharedMapping::create(HEADER_BYTES + static_cast<std::size_t>(capacity), "bl-video-frames");
    return FrameBlock(std::move(m), capacity);
}

FrameBlock FrameBlock::attach(const std::string& name, std::int64_t capacity)
{
    // Checked before the cast below, where a negative size would turn into a huge one.
    if (capacity <= 0)
        throw std::invalid_argument("frame block size must be positive");
    return FrameBlock(SharedMapping::attach(name, HEADER_BYTES + static_cast<std::size_t>(capacity)), capacity);
}

namespace {

std::int64_t load_shared(const std::int64_t& v)
{
    // The other process may touch the same word, so each is loaded whole. Relaxed order says
    // nothing about the words relative to each other: a matching set of four comes from holding
    // the frame lock.
    return std::atomic_ref<const std::int64_t>(v).load(std::memory_order_relaxed);
}
void store_shared(std::int64_t& v, std::int64_t value)
{
    std::atomic_ref<std::int64_t>(v).store(value, std::memory_order_relaxed);
}

}  // namespace

FrameHeader FrameBlock::read_header() const
{
    const FrameHeader* h = header();
    return FrameHeader{load_shared(h->seq), load_shared(h->w), load_shared(h->h), load_shared(h->nbytes)};
}

// The four fields are stored one by one, so the caller holds the frame lock to keep a reader from
// seeing a mixture of two frames.
void FrameBlock::write_header(const FrameHeader& v) const
{
    FrameHeader* h = header();
    store_shared(h->seq, v.seq);
    store_shared(h->w, v.w);
    store_shared(h->h, v.h);
    store_shared(h->nbytes, v.nbytes);
}

bool FrameWriter::write(const BgraView& picture)
{
    const std::int64_t w = picture.out_w();
    const std::int64_t h = picture.out_h();
    const std::int64_t nbytes = w * h * 4;
    // Refused before the lock is taken: the block, the sequence number and the ring stay as they
    // were.
    if (!frame_size_fits(w, h, nbytes, block_.capacity()))
        return false;
    {
        SharedLockGuard guard(lock_);  // no limit: the parent holds it only for one copy
        copy_bgra(picture, block_.pixels());
        block_.write_header(FrameHeader{seq_ + 1, w, h, nbytes});
    }
    // Raised to the number just put in the header. The record is queued only after the lock is
    // released, so a reader that has the record finds this frame or a later one in the block.
    ++seq_;
    json::Value record = json::Value::object();
    record["seq"] = seq_;
    record["w"] = w;
    record["h"] = h;
    record["nbytes"] = nbytes;
    try {
        meta_q_.put_replacing_oldest(record);
    } catch (const QueueFull&) {
        // The ring was busy: the frame stays in the block and the next record describes a later one.
    }
    return true;
}

FramePoll::Result FramePoll::next()
{
    bool sound = false;
    batch_ = 0;
    Result r = take_newest(sound);
    // Records count only when the newest one was sound and the poll ended well. Three records
    // taken followed by a timeout on the frame lock leave the total unchanged, although `sound` is
    // already true by then.
    if (sound && (r.outcome == Outcome::Frame || r.outcome == Outcome::Nothing))
        records_taken_ += batch_;
    return r;
}

FramePoll::Result FramePoll::take_newest(bool& sound)
{
    Result out;
    // One deadline for every lock wait of the poll: the takes' and the frame lock's together.
    const SharedLock::Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::ceil<std::chrono::steady_clock::duration>(bound_);
    std::optional<json::Value> newest;
    // At most a ring's worth: a child refilling the queue as fast as it is emptied cannot hold the poll.
    bool torn = false;
    for (std::uint32_t i = 0; i < meta_q_.capacity(); ++i) {
        try {
            std::optional<json::Value> item = meta_q_.take_by(deadline);
            if (!item)
                break;
            // Only the newest record matters, as the block holds a single picture. A readable
            // record also clears an earlier unreadable one.
            newest = std::move(item);
            torn = false;
            ++batch_;
        } catch (const QueueBusy&) {
            // Whatever was taken before is dropped with it: a ring someone keeps locked is no sign of life.
            out.outcome = Outcome::TimedOut;
            return out;
        } catch (const DataError&) {
            // An unreadable record discards the readable ones before it, since they are older:
            // good then torn is refused, torn then good goes on with the good one.
            newest.reset();
            torn = true;
        }
    }
    if (torn) {
        out.outcome = Outcome::Refused;
        return out;
    }
    // `sound` is still false here, so next() adds nothing to its total.
    if (!newest || !newest->is_object())
        return out;
    const std::int64_t seq = loose::to_int_or((*newest).value("seq", json::Value(-1)), -1);
    // The same number as last time means no new picture, yet the record was readable, so the batch
    // still counts.
    if (seq == last_seq_) {
        sound = true;
        return out;
    }
    const std::int64_t w = loose::to_int_or(newest->value("w", json::Value(0)), 0);
    const std::int64_t h = loose::to_int_or(newest->value("h", json::Value(0)), 0);
    const std::int64_t nbytes = loose::to_int_or(newest->value("nbytes", json::Value(0)), 0);
    if (w <= 0 || h <= 0 || nbytes <= 0 || nbytes > block_.capacity())
        return out;
    out.seq = seq;
    // Sizes in range that contradict each other get an outcome of their own: 2 x 2 with 15 bytes
    // instead of 16 is a BadRecord.
    if (!frame_size_fits(w, h, nbytes, block_.capacity())) {
        out.outcome = Outcome::BadRecord;
        return out;
    }
    sound = true;

    // Shares the deadline with the takes above, so time spent there is gone here. The guard lasts
    // until the return, which keeps the header read and the pixel copy under one hold of the lock.
    SharedLockGuard guard(lock_, deadline);
    if (guard.result() == LockResult::TimedOut) {
        out.outcome = Outcome::TimedOut;
        return out;
    }
    // The former holder may have stopped halfway through its copy, so the pixels can be part old
    // and part new and are not used.
    if (guard.result() == LockResult::OwnerDied) {
        out.outcome = Outcome::OwnerDied;
        return out;
    }
    // The block may already hold a newer frame than the record, of another size: its own header
    // says, read once into our own copy that alone sizes what is read.
    out.header = block_.read_header();
    const FrameHeader& hd = out.header;
    // The INT32_MAX checks are for the casts below, because QImage takes its width and height as
    // int.
    if (!frame_size_fits(hd.w, hd.h, hd.nbytes, block_.capacity()) || hd.w > INT32_MAX || hd.h > INT32_MAX) {
        out.outcome = Outcome::BadHeader;
        return out;
    }
    out.image = _build_qimage(block_.pixels(), static_cast<int>(hd.w), static_cast<int>(hd.h), hd.w * 4);
    if (out.image.isNull())
        throw std::bad_alloc();
    // The number must belong to the picture actually copied: with record 7 and a header that
    // already says 9, the result is 9.
    out.seq = hd.seq;
    out.outcome = Outcome::Frame;
    return out;
}

void Refusals::drop(log::Logger& logger, const std::string& what)
{
    // Only the first refusal while the count is zero is logged; later ones just raise the count,
    // so a run of bad frames does not flood the log.
    if (count_++ == 0)
        logger.warning("%s", what);
}

// True means the result carries no usable frame and the refusal has been noted; Frame and Nothing
// pass through as false without touching the count.
bool drop_refused_frame(const FramePoll::Result& r, Refusals& refusals, log::Logger& logger, const char* source)
{
    const char* what = nullptr;
    switch (r.outcome) {
    case FramePoll::Outcome::Frame:
    case FramePoll::Outcome::Nothing:
        return false;
    case FramePoll::Outcome::BadRecord:
        what = "frame record does not match its byte count";
        break;
    case FramePoll::Outcome::BadHeader:
        what = "frame header out of bounds";
        break;
    case FramePoll::Outcome::TimedOut:
        what = "frame or record lock not had in time";
        break;
    case FramePoll::Outcome::OwnerDied:
        what = "frame lock taken over mid-write";
        break;
    case FramePoll::Outcome::Refused:
        what = "frame record does not read back";
        break;
    }
    refusals.drop(logger, std::string(source) + " worker frame dropped: " + what);
    return true;
}

bool ConfigPush::push(ChannelQueue& ctrl_q, const std::string& digest, const json::Value& command)
{
    // The digest stands for the last configuration that was queued, so an unchanged one is not
    // sent again.
    if (digest == _cfg_serialized)
        return false;
    try {
        ctrl_q.put(command);
    } catch (...) {
        // A failed put leaves _cfg_serialized alone, so the next call with this digest tries
        // again. The failure is logged once per digest, not at each retry.
        if (unsent_digest_ != digest)
            log::get_logger(logger_name_).log_error(log::Level::Debug, std::current_exception(),
                                                    "ctrl_q full, config not sent");
        unsent_digest_ = digest;
        return false;
    }
    _cfg_serialized = digest;
    // Forgotten after a success, so that a later failure with the same digest is logged anew.
    unsent_digest_.reset();
    return true;
}

WorkerArgs parse_worker_args(int argc, char** argv)
{
    // argv[0] is already the first argument here, not the program name; the caller has to strip
    // that.
    if (argc != 3)
        throw std::invalid_argument("a worker takes: shm_name shm_size channel_name");
    WorkerArgs a;
    a.shm_name = argv[0];
    const auto size = loose::to_int(std::string_view(argv[1]));
    if (!size || *size <= 0)
        throw std::invalid_argument(std::string("bad shm_size: ") + argv[1]);
    a.shm_size = *size;
    a.channel_name = argv[2];
    return a;
}

StartedWorker _start_worker(const WorkerLaunch& launch, const FrameBlock& block)
{
    StartedWorker w;
    // Created before the launch because the child inherits its descriptor.
    w.channel = std::make_unique<WorkerChannel>(WorkerChannel::create());
    // The child finds the block at descriptor 3 and its channel at 4.
    const std::vector<std::string> args{inherited_fd_name(3), std::to_string(block.capacity()), inherited_fd_name(4)};
    // The order of the descriptors must match the names in `args`: the block first as 3, the
    // channel second as 4.
    w.proc = WorkerProcess::start(launch, args, {block.fd(), w.channel->fd()});
    // The pid exists only once the child runs; the child sets its own side's peer when it
    // attaches.
    w.channel->set_peer(w.proc->pid());
    return w;
}

}  // namespace bl::video
