#pragma once

// A block of memory shared with a worker child. The parent creates it without any name in the file
// system (memfd; elsewhere a random shm name removed at once), so nothing is left behind however the
// processes end; the child reaches it through an inherited descriptor, named "fd:<n>".

#include <cstddef>
#include <cstdint>
#include <string>

namespace bl::video {

class SharedMapping {
public:
    SharedMapping() = default;
    // A new zero-filled block of `size` bytes, close-on-exec. Throws std::system_error.
    static SharedMapping create(std::size_t size, const char* label);
    // The block behind "fd:<n>"; it must hold at least `size` bytes. Throws std::system_error or
    // std::invalid_argument for a name of another form.
    static SharedMapping attach(const std::string& name, std::size_t size);

    ~SharedMapping() { close(); }
    SharedMapping(SharedMapping&& other) noexcept;
    SharedMapping& operator=(SharedMapping&& other) noexcept;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;

    // Unmaps and closes this process's view; the memory goes when the last view is gone.
    void close() noexcept;

    bool is_open() const { return data_ != nullptr; }
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    int fd() const { return fd_; }

private:
    SharedMapping(int fd, std::uint8_t* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// The name a child uses for the descriptor it inherited as `fd`.
std::string inherited_fd_name(int fd);

}  // namespace bl::video
