/*
 * Builds the text of a file-system error from an errno, leaving out the parts the caller gives as
 * empty.
 */
#include "core/errors.h"

#include <cstring>

namespace bl {

FileError FileError::from_errno(int code, const std::string& path, const std::string& what)
{
    std::string message = what.empty() ? std::string() : what + ": ";
    message += std::strerror(code);
    if (!path.empty())
        message += ": '" + path + "'";
    return FileError(message, path, code);
}

}  // namespace bl
