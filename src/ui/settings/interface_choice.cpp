/*
 * Keeps an index into a combined list, the listed interfaces followed by at most one unavailable
 * entry, while the address is what identifies a choice. When the list changes, the names are
 * rebuilt and the index is looked up again from the address. The entries and their names must
 * change together, or an index would point at the wrong one.
 */
#include "ui/settings/interface_choice.h"

namespace bl {

namespace {

const char* const EM_DASH_SEP = " \u2014 ";

}  // namespace

InterfaceChoice::InterfaceChoice(std::vector<dmx::NicInfo> listed, const std::string& saved_name,
                                 const std::string& saved_ip)
    : listed_(std::move(listed))
{
    if (!saved_ip.empty() && listed_index_of(saved_ip) < 0)
        unavailable_ = dmx::NicInfo{saved_name, saved_ip, {}, {}};
    rebuild_names();
    selected_ = index_of(saved_ip);
}

int InterfaceChoice::listed_index_of(const std::string& ip) const
{
    // An empty address means no choice, so it must not match a listed interface that has no
    // address.
    if (ip.empty())
        return -1;
    for (std::size_t i = 0; i < listed_.size(); ++i)
        if (listed_[i].ip == ip)
            return static_cast<int>(i);
    return -1;
}

int InterfaceChoice::index_of(const std::string& ip) const
{
    const int listed = listed_index_of(ip);
    if (listed >= 0 || ip.empty())
        return listed;
    // With two listed interfaces the unavailable entry is index 2, the same place rebuild_names()
    // gives it and chosen() reads it from.
    if (unavailable_ && unavailable_->ip == ip)
        return static_cast<int>(listed_.size());
    return -1;
}

void InterfaceChoice::rebuild_names()
{
    names_.clear();
    for (const dmx::NicInfo& n : listed_)
        names_ << QString::fromStdString(n.name + EM_DASH_SEP + n.ip);
    if (unavailable_)
        names_ << QString::fromStdString(
            (unavailable_->name.empty() ? std::string() : unavailable_->name + EM_DASH_SEP) + unavailable_->ip +
            " (unavailable)");
}

void InterfaceChoice::relist(std::vector<dmx::NicInfo> listed)
{
    // Taken before listed_ is replaced, because selected_ is an index into the old list.
    const std::string chosen_ip = chosen().ip;
    listed_ = std::move(listed);
    // Listed again: the real interface takes the unavailable entry's place.
    if (unavailable_ && listed_index_of(unavailable_->ip) >= 0)
        unavailable_.reset();
    rebuild_names();
    selected_ = index_of(chosen_ip);
}

bool InterfaceChoice::select(int index)
{
    // -1 is within the accepted range and clears the choice.
    if (index == selected_ || index < -1 || index >= count())
        return false;
    selected_ = index;
    return true;
}

dmx::NicInfo InterfaceChoice::chosen() const
{
    if (selected_ >= 0 && selected_ < static_cast<int>(listed_.size()))
        return listed_[static_cast<std::size_t>(selected_)];
    if (unavailable_ && selected_ == static_cast<int>(listed_.size()))
        return *unavailable_;
    return {};
}

}  // namespace bl
