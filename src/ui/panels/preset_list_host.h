#pragma once

// QmlHomePresetsHost: the preset list panel as the home page drives it. It owns the panel's one
// bridge (published as "homePresetsBridge"), reloads its list, reads the numbers back, selects a
// preset by name and raises the duplicate-name warning, and relays the bridge's seven preset
// signals on direct connections, so the page's handlers run inside the QML action. GUI thread only.

#include "ui/home/panel_hosts.h"
#include "ui/panels/preset_list_bridge.h"

namespace bl {

class QmlHomePresetsHost final : public home::PresetsHost {
    Q_OBJECT
public:
    explicit QmlHomePresetsHost(QObject* parent = nullptr);

    QObject* bridge() const override { return bridge_; }
    HomePresetsBridge& list() const { return *bridge_; }

    // The map entries, copied; anything else is dropped.
    void set_presets(const json::Value& presets) override;
    json::Value get_numbers() const override { return bridge_->numbers(); }
    void show_duplicate_preset_warning() override { bridge_->showDuplicatePresetWarning(); }
    // Empty clears the selection.
    void select_preset(const std::string& name) { bridge_->setSelectedName(QString::fromStdString(name)); }

private:
    HomePresetsBridge* bridge_;
};

}  // namespace bl
