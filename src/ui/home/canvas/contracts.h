#pragma once

// Immutable records through which the home canvas parts hand selections and modes to one another
// as values. Every field is given at construction and only read afterwards; a change of state is a
// new record. Records of one type compare and hash by their fields; there is no ordering.

#include <QMetaType>

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bl::home {

namespace contracts_detail {
inline void hash_mix(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace contracts_detail

// The feed (zone) that becomes the active calibration target.
class FeedSelection {
public:
    explicit FeedSelection(std::string zone_id) : zone_id_(std::move(zone_id)) {}
    const std::string& zone_id() const { return zone_id_; }
    bool operator==(const FeedSelection&) const = default;

private:
    std::string zone_id_;
};

// Position and beam calibration sessions; independent, both may run at once.
class CalibrationMode {
public:
    CalibrationMode(bool position_active, bool beam_active) : position_active_(position_active), beam_active_(beam_active)
    {
    }
    bool position_active() const { return position_active_; }
    bool beam_active() const { return beam_active_; }
    bool operator==(const CalibrationMode&) const = default;

private:
    bool position_active_;
    bool beam_active_;
};

// The point selected on the active mesh; -1 for none.
class MeshPointSelection {
public:
    explicit MeshPointSelection(int index) : index_(index) {}
    int index() const { return index_; }
    bool operator==(const MeshPointSelection&) const = default;

private:
    int index_;
};

// Interaction mode of the canvas's QML layer: "none", "feed_select_for_position",
// "position_calibration", "mesh_edit", "feed_select_for_beam", "beam_calibration", "tracker_idle",
// "mask_edit". Any text is accepted.
class CanvasInteractionMode {
public:
    explicit CanvasInteractionMode(std::string mode) : mode_(std::move(mode)) {}
    const std::string& mode() const { return mode_; }
    bool operator==(const CanvasInteractionMode&) const = default;

private:
    std::string mode_;
};

// A snapshot of one mesh for the QML layer.
class MeshViewState {
public:
    MeshViewState(std::vector<std::pair<double, double>> points, int selected_index, std::vector<int> calibrated_indices,
                  std::string mode)
        : points_(std::move(points)),
          selected_index_(selected_index),
          calibrated_indices_(std::move(calibrated_indices)),
          mode_(std::move(mode))
    {
    }
    const std::vector<std::pair<double, double>>& points() const { return points_; }
    int selected_index() const { return selected_index_; }
    const std::vector<int>& calibrated_indices() const { return calibrated_indices_; }
    const std::string& mode() const { return mode_; }
    bool operator==(const MeshViewState&) const = default;

private:
    std::vector<std::pair<double, double>> points_;
    int selected_index_;
    std::vector<int> calibrated_indices_;
    std::string mode_;
};

// The zone ids that remain after an upcoming reload.
class ZoneReloadIntent {
public:
    explicit ZoneReloadIntent(std::set<std::string> surviving_zone_ids) : surviving_zone_ids_(std::move(surviving_zone_ids))
    {
    }
    const std::set<std::string>& surviving_zone_ids() const { return surviving_zone_ids_; }
    bool operator==(const ZoneReloadIntent&) const = default;

private:
    std::set<std::string> surviving_zone_ids_;
};

}  // namespace bl::home

template <>
struct std::hash<bl::home::FeedSelection> {
    std::size_t operator()(const bl::home::FeedSelection& r) const noexcept { return std::hash<std::string>{}(r.zone_id()); }
};
template <>
struct std::hash<bl::home::CalibrationMode> {
    std::size_t operator()(const bl::home::CalibrationMode& r) const noexcept
    {
        return (r.position_active() ? 1u : 0u) | (r.beam_active() ? 2u : 0u);
    }
};
template <>
struct std::hash<bl::home::MeshPointSelection> {
    std::size_t operator()(const bl::home::MeshPointSelection& r) const noexcept { return std::hash<int>{}(r.index()); }
};
template <>
struct std::hash<bl::home::CanvasInteractionMode> {
    std::size_t operator()(const bl::home::CanvasInteractionMode& r) const noexcept
    {
        return std::hash<std::string>{}(r.mode());
    }
};
template <>
struct std::hash<bl::home::MeshViewState> {
    std::size_t operator()(const bl::home::MeshViewState& r) const noexcept
    {
        using bl::home::contracts_detail::hash_mix;
        std::size_t seed = r.points().size();
        for (const auto& [x, y] : r.points()) {
            hash_mix(seed, std::hash<double>{}(x));
            hash_mix(seed, std::hash<double>{}(y));
        }
        hash_mix(seed, std::hash<int>{}(r.selected_index()));
        for (int i : r.calibrated_indices())
            hash_mix(seed, std::hash<int>{}(i));
        hash_mix(seed, std::hash<std::string>{}(r.mode()));
        return seed;
    }
};
template <>
struct std::hash<bl::home::ZoneReloadIntent> {
    std::size_t operator()(const bl::home::ZoneReloadIntent& r) const noexcept
    {
        std::size_t seed = r.surviving_zone_ids().size();
        for (const auto& id : r.surviving_zone_ids())
            bl::home::contracts_detail::hash_mix(seed, std::hash<std::string>{}(id));
        return seed;
    }
};

Q_DECLARE_METATYPE(bl::home::FeedSelection)
Q_DECLARE_METATYPE(bl::home::CalibrationMode)
Q_DECLARE_METATYPE(bl::home::MeshPointSelection)
