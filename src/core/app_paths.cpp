#include "core/app_paths.h"

#include "core/errors.h"
#include "core/loose.h"
#include "core/product_identity.h"

#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <sstream>
#include <vector>

namespace bl::app_paths {

namespace {

struct InvokingUser {
    uid_t uid;
    gid_t gid;
    path home;
};

std::optional<InvokingUser> invoking_user()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const char* raw = std::getenv("SUDO_USER");
    const std::string name = loose::strip_copy(raw ? raw : "");
    if (name.empty() || loose::casefold(name) == "root")
        return std::nullopt;
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return InvokingUser{found->pw_uid, found->pw_gid, path(found->pw_dir)};
}

bool is_inside(const path& child, const path& parent)
{
    auto c = child.lexically_normal();
    auto p = parent.lexically_normal();
    auto [pe, ce] = std::mismatch(p.begin(), p.end(), c.begin(), c.end());
    return pe == p.end() || (std::next(pe) == p.end() && pe->empty());
}

// The temporary fallback lies in a folder every user may write to, so it is made the way the
// instance socket's folder is: by this user, mode 0700, never through a symbolic link, and
// refused when it is anything else (a file, a link, another user's folder).
void make_private_dir(const path& dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError::from_errno(errno, dir.string(), "Cannot create folder");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        // A link in its place reads as ELOOP; a file in its place as ENOTDIR.
        throw FileError::from_errno(err == ENOTDIR ? EEXIST : err, dir.string(), "Cannot create folder");
    }
    struct stat st{};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (st.st_uid != ::geteuid())
        err = EPERM;
    else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        err = errno;
    ::close(fd);
    if (err == EPERM)
        throw FileError::from_errno(err, dir.string(), "Temporary folder belongs to another user");
    if (err != 0)
        throw FileError::from_errno(err, dir.string(), "Cannot create folder");
}

path fallback_subdir(std::string_view sub)
{
    path dir = temp_fallback_dir() / path(std::string(sub));
    make_dirs(dir);
    return dir;
}

path data_subdir(std::string_view sub)
{
    const path dir = get_user_data_dir() / path(std::string(sub));
    try {
        make_dirs(dir);
        return dir;
    } catch (const FileError&) {
        return fallback_subdir(sub);
    }
}

}  // namespace

path temp_fallback_dir()
{
    return path(QDir::tempPath().toStdString()) / (std::string(APP_NAME) + "-" + std::to_string(::geteuid()));
}

void make_dirs(const path& dir)
{
    if (dir.empty())
        throw FileError("Cannot create a folder with an empty name", "", ENOENT);
    const auto owner = invoking_user();
    const path private_dir = temp_fallback_dir().lexically_normal();
    path current;
    for (const auto& part : dir) {
        current /= part;
        if (part.empty() || part == "/")
            continue;
        if (current.lexically_normal() == private_dir) {
            make_private_dir(current);
            continue;
        }
        struct stat st{};
        if (::stat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw FileError::from_errno(EEXIST, current.string(), "Cannot create folder");
            continue;
        }
        if (::mkdir(current.c_str(), 0777) != 0) {
            const int err = errno;
            if (err == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                continue;  // made by someone else just now
            throw FileError::from_errno(err, current.string(), "Cannot create folder");
        }
        // A folder made by root inside the invoking user's home stays usable by that user later.
        if (owner && is_inside(current, owner->home))
            [[maybe_unused]] int rc = ::chown(current.c_str(), owner->uid, owner->gid);
    }
}

std::optional<path> fold_app_location(std::string_view qt_location)
{
    if (qt_location.empty())
        return std::nullopt;
    path loc{std::string(qt_location)};
    // Drop a trailing separator so the last component is the folder name.
    while (loc.has_relative_path() && loc.filename().empty())
        loc = loc.parent_path();
    if (loc.filename() == APP_NAME) {
        if (loc.parent_path().filename() == APP_NAME)
            return loc.parent_path();
        return loc;
    }
    return loc / APP_NAME;
}

std::optional<path> _sudo_user_data_dir()
{
    const auto user = invoking_user();
    if (!user)
        return std::nullopt;
#ifdef __APPLE__
    return user->home / "Library" / "Application Support" / APP_NAME;
#else
    return user->home / ".local" / "share" / APP_NAME;
#endif
}

path get_user_data_dir()
{
    if (auto sudo_dir = _sudo_user_data_dir()) {
        try {
            make_dirs(*sudo_dir);
            return *sudo_dir;
        } catch (const FileError&) {
        }
    }
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (auto dir = fold_app_location(location.toStdString())) {
        try {
            make_dirs(*dir);
            return *dir;
        } catch (const FileError&) {
        }
    }
    const path fallback = temp_fallback_dir();
    make_dirs(fallback);
    return fallback;
}

path get_runtime_state_dir() { return data_subdir("runtime"); }

path get_instance_lock_dir()
{
    const path dir = get_runtime_state_dir() / "locks";
    make_dirs(dir);
    return dir;
}

path get_user_fixtures_dir() { return data_subdir("fixtures"); }

path get_release_config_path() { return get_user_data_dir() / "release_config.json"; }

path get_update_state_path() { return get_runtime_state_dir() / "update_state.json"; }

json::Value load_optional_json(const path& file)
{
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in)
            return json::Value::object();
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad())
            return json::Value::object();
        json::Value v = json::parse(ss.str());
        if (v.is_object())
            return v;
    } catch (...) {
    }
    return json::Value::object();
}

}  // namespace bl::app_paths
