/*
 * Creates, attaches and releases memory that two processes share through a file descriptor. The
 * creating side sizes a nameless object and maps it, fixing its size on Linux; the other side
 * parses the descriptor number from a name, checks the size and maps the same pages. Each mapping
 * object owns its descriptor and its view together, and a move hands over both.
 */
#include "video/shared_memory.h"

#include "core/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace bl::video {

namespace {

// Reads errno on entry, so it must directly follow the failed call.
[[noreturn]] void throw_errno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

int create_anonymous_fd(const char* label)
{
#ifdef __linux__
    // Without MFD_ALLOW_SEALING the kernel would refuse the seals that create adds later.
    const int fd = ::memfd_create(label, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        throw_errno("memfd_create");
    return fd;
#else
    // No memfd: a random name, exclusive and private, removed at once so only the descriptor holds it.
    std::random_device rd;
    // Only a name already in use leads to another try; any other error throws at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string name = "/bl-" + std::to_string(rd()) + std::to_string(rd());
        const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throw_errno("shm_open");
        }
        if (::shm_unlink(name.c_str()) != 0)
            log::get_logger("video").log_error(log::Level::Debug,
                                               std::make_exception_ptr(std::system_error(errno, std::generic_category())),
                                               "shm.unlink failed");
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        (void)label;
        return fd;
    }
    throw std::system_error(EEXIST, std::generic_category(), "shm_open");
#endif
}

std::uint8_t* map_fd(int fd, std::size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        throw_errno("mmap");
    return static_cast<std::uint8_t*>(p);
}

}  // namespace

SharedMapping SharedMapping::create(std::size_t size, const char* label)
{
    const int fd = create_anonymous_fd(label);
    // No object owns the descriptor until the mapping succeeds, so a failure before that closes it
    // here.
    try {
        // A new object is empty, and it must get its size before the seals forbid growing it.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            throw_errno("ftruncate");
#ifdef __linux__
        // The child holds the same descriptor: a block it could shrink would fault our reads of
        // pages past its new end (SIGBUS). Sealed, its size is fixed for everyone.
        if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
            throw_errno("seal shared block");
#endif
        return SharedMapping(fd, map_fd(fd, size), size);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

SharedMapping SharedMapping::attach(const std::string& name, std::size_t size)
{
    int fd = -1;
    const char* first = name.data() + 3;
    const char* last = name.data() + name.size();
    // The whole remainder must be a number: "fd:7" gives 7, "fd:7x" stops before the end, and a
    // bare "fd:" leaves fd at -1. The last two throw.
    if (name.rfind("fd:", 0) != 0 || std::from_chars(first, last, fd).ptr != last || fd < 0)
        throw std::invalid_argument("not a shared block name: " + name);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw_errno("fstat");
    // A larger block is accepted, but only size bytes are mapped. The sign is tested before the
    // cast, which would turn a negative size into a huge one.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) < size)
        throw std::system_error(EINVAL, std::generic_category(), "shared block smaller than expected");
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return SharedMapping(fd, map_fd(fd, size), size);
}

// The source is left closed, so its destructor releases nothing.
SharedMapping::SharedMapping(SharedMapping&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
{
}

SharedMapping& SharedMapping::operator=(SharedMapping&& other) noexcept
{
    // Without this test, moving an object onto itself would release its own block.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void SharedMapping::close() noexcept
{
    if (data_)
        ::munmap(data_, size_);
    if (fd_ >= 0)
        ::close(fd_);
    // Cleared so that a second close, such as the destructor's, does nothing.
    data_ = nullptr;
    fd_ = -1;
    size_ = 0;
}

std::string inherited_fd_name(int fd) { return "fd:" + std::to_string(fd); }

}  // namespace bl::video
