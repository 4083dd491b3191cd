#pragma once

// The settings pages as the settings pages host sees them: the page bridges it rebuilds from project
// sections and whose saved and cancelled it forwards, the external-mappings controller it only hands
// on, the feeds dialog bridge it only publishes, and the factory it builds the page bridges through.
// The program's factory is shell_settings_pages.h. GUI thread only.

#include "core/json_text.h"
#include "external/mappings_controller.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace bl {

// ---------------------------------------------------------------- interfaces

// A page edited over one project section: its save() hands the edited section back through saved,
// its cancel() gives up through cancelled.
class SectionPageBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual void save() = 0;
    virtual void cancel() = 0;

signals:
    void saved(const bl::json::Value& section);
    void cancelled();
};

class NetworkBridge : public SectionPageBridge {
    Q_OBJECT
public:
    using SectionPageBridge::SectionPageBridge;
};

class PatchBridge : public SectionPageBridge {
    Q_OBJECT
public:
    using SectionPageBridge::SectionPageBridge;
};

class RemoteSettingsBridge : public QObject {
    Q_OBJECT
public:
    // Live diagnostics of the remote server, asked for while the page refreshes them.
    using DiagnosticsSupplier = std::function<json::Value()>;
    using QObject::QObject;

    // Ends the periodic diagnostics refresh.
    virtual void stop() = 0;

signals:
    void saved(const bl::json::Value& section);
    void cancelled();
    // A relay video preset ("low", "mid", "high", "extreme") chosen before the page is saved.
    void videoPresetPreview(const QString& preset);
};

// The external-mappings controller of the workspace, which the pages' bridge learns through.
using ExternalMappingsController = external::ExternalMappingsController;

// The bridge the MIDI and DMX remotes pages share.
class ExternalMappingsBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A list of target maps (copied); null or empty for none.
    virtual void set_targets(const json::Value& targets) = 0;
    // The protocol is trimmed and lower-cased.
    virtual void set_mapping_universe(int universe, const QString& protocol) = 0;

signals:
    // The whole external-mappings section ("midi" and "dmx_in").
    void saved(const bl::json::Value& section);
    void cancelled();
};

// The feeds dialog's bridge; its host owns it.
class VideoFeedBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// Builds a page bridge over `section` (an object, possibly empty) with `parent` as its Qt parent;
// a bridge refuses a section by throwing.
class SettingsPageFactory {
public:
    virtual ~SettingsPageFactory() = default;
    virtual std::unique_ptr<NetworkBridge> make_network_bridge(const json::Value& section, QObject* parent) = 0;
    virtual std::unique_ptr<PatchBridge> make_patch_bridge(const json::Value& section, QObject* parent) = 0;
    virtual std::unique_ptr<RemoteSettingsBridge>
    make_remote_bridge(const json::Value& section, RemoteSettingsBridge::DiagnosticsSupplier diagnostics,
                       QObject* parent) = 0;
    virtual std::unique_ptr<ExternalMappingsBridge>
    make_external_bridge(const json::Value& section, ExternalMappingsController* controller, QObject* parent) = 0;
};

}  // namespace bl
