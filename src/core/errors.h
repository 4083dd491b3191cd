#pragma once

#include <stdexcept>
#include <string>

namespace bl {

// Errors whose what() is the exact text shown to the user. `cause` carries the lower-level
// reason (a zlib message, an errno text) for the log, never for the user.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string cause = {})
        : std::runtime_error(message), cause_(std::move(cause)) {}
    const std::string& cause() const noexcept { return cause_; }

private:
    std::string cause_;
};

// An operation called in the wrong state, or a file whose content fails a check.
class StateError : public Error {
public:
    using Error::Error;
};

// Input that an operation rejects.
class DataError : public Error {
public:
    using Error::Error;
};

// A file-system failure. `path` is the file or folder involved, `code` the errno (0 when none).
class FileError : public Error {
public:
    FileError(const std::string& message, std::string path, int code = 0)
        : Error(message), path_(std::move(path)), code_(code) {}
    const std::string& path() const noexcept { return path_; }
    int code() const noexcept { return code_; }

    // "<what>: <strerror>: '<path>'", the usual shape of an OS error text.
    static FileError from_errno(int code, const std::string& path, const std::string& what = {});

private:
    std::string path_;
    int code_;
};

}  // namespace bl
