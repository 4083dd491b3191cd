#pragma once

// The interface a settings page binds to, chosen from the host's listed interfaces. A saved address
// that no listed interface has is kept as one more entry after the listed ones, shown as
// unavailable and saved as it was while it stays chosen; a later listing that has it again takes
// its place. The choice follows its address across new listings. Plain data, GUI thread only.

#include "dmx/nic/nic_info.h"

#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bl {

class InterfaceChoice {
public:
    InterfaceChoice() = default;
    // Chooses the listed interface with `saved_ip`; an address none has becomes the unavailable
    // entry (named `saved_name`) and is chosen. An empty address chooses nothing.
    InterfaceChoice(std::vector<dmx::NicInfo> listed, const std::string& saved_name, const std::string& saved_ip);

    // A new listing: the chosen address stays chosen if it is still offered, else nothing is.
    void relist(std::vector<dmx::NicInfo> listed);
    // False (and nothing changed) for the current index or one outside -1 .. count()-1.
    bool select(int index);

    const std::vector<dmx::NicInfo>& listed() const { return listed_; }
    // The entries offered: "name — ip" per listed interface, then "[name — ]ip (unavailable)".
    const QStringList& names() const { return names_; }
    int count() const { return static_cast<int>(names_.size()); }
    // -1 while nothing is chosen.
    int selected_index() const { return selected_; }
    // What a save writes: the chosen entry's name and address, both empty while nothing is chosen.
    dmx::NicInfo chosen() const;

private:
    int listed_index_of(const std::string& ip) const;
    // Among the listed ones, then the unavailable entry.
    int index_of(const std::string& ip) const;
    void rebuild_names();

    std::vector<dmx::NicInfo> listed_;
    std::optional<dmx::NicInfo> unavailable_;
    QStringList names_;
    int selected_ = -1;
};

}  // namespace bl
