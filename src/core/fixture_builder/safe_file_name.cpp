#include "core/fixture_builder/safe_file_name.h"

#include "core/errors.h"
#include "core/loose.h"

#include <system_error>

namespace bl::fixture_builder {

namespace {

[[noreturn]] void refuse(std::string_view name, const std::string& reason)
{
    throw DataError("Cannot use " + loose::repr(name) + " as a fixture file name: " + reason + ".");
}

std::filesystem::path resolved(const std::filesystem::path& p)
{
    std::error_code ec;
    auto out = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    if (ec)
        return std::filesystem::absolute(p).lexically_normal();
    return out;
}

// Where a write to `p` lands: links are followed even when they dangle, as the writer follows
// them and would create the file at their target.
std::filesystem::path write_destination(std::filesystem::path p)
{
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)))
            break;
        const std::filesystem::path link = std::filesystem::read_symlink(p, ec);
        if (ec)
            break;
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    return resolved(p);
}

}  // namespace

std::filesystem::path safe_child_path(const std::filesystem::path& folder, std::string_view name,
                                      std::string_view suffix)
{
    if (name.empty())
        refuse(name, "the name is empty");
    for (char c : name) {
        if (c == '/' || c == '\\')
            refuse(name, "it must not contain \"/\" or \"\\\"");
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            refuse(name, "it must not contain control characters");
    }
    if (name.front() == '.')
        refuse(name, "it must not start with a dot");
    const std::string file_name = std::string(name) + std::string(suffix);
    if (file_name.size() > MAX_FILE_NAME_BYTES)
        refuse(name, "the name is too long");

    // The checks above already keep the name a single component; resolving also catches an
    // entry of that name that is a symbolic link pointing out of the folder.
    const std::filesystem::path target = folder / file_name;
    const std::filesystem::path real_folder = resolved(folder);
    const std::filesystem::path real_target = write_destination(target);
    if (real_target.parent_path() != real_folder)
        refuse(name, "the file would lie outside " + folder.string());
    return target;
}

}  // namespace bl::fixture_builder
