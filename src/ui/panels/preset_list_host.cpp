/*
 * Joins the preset list bridge to the home page's host interface. The constructor makes the bridge
 * its child and chains signal to signal, with no logic between; in the other direction set_presets
 * filters the page's records before the bridge reloads its rows.
 */
#include "ui/panels/preset_list_host.h"

namespace bl {

QmlHomePresetsHost::QmlHomePresetsHost(QObject* parent)
    : home::PresetsHost(parent), bridge_(new HomePresetsBridge(this))
{
    using B = HomePresetsBridge;
    using H = home::PresetsHost;
    connect(bridge_, &B::snapshotRequested, this, &H::snapshot_requested);
    connect(bridge_, &B::presetApplied, this, &H::preset_applied);
    connect(bridge_, &B::presetRenamed, this, &H::preset_renamed);
    connect(bridge_, &B::presetDeleted, this, &H::preset_deleted);
    connect(bridge_, &B::presetUpdateRequested, this, &H::preset_update_requested);
    connect(bridge_, &B::presetNumbersChanged, this, &H::preset_numbers_changed);
    connect(bridge_, &B::presetOrderChanged, this, &H::preset_order_changed);
}

void QmlHomePresetsHost::set_presets(const json::Value& presets)
{
    // Starts as an empty array, so input that is no array empties the list instead of leaving the
    // old rows.
    json::Value copy = json::Value::array();
    if (presets.is_array())
        for (const auto& p : presets)
            if (p.is_object())
                copy.push_back(p);
    bridge_->load_data(copy);
}

}  // namespace bl
