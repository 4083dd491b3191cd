/*
 * Fills a WorkspaceParts with the factories of the running program, starting from the basic set so
 * that the file dialogs are already there. Nothing is built here: each lambda makes its object
 * when the workspace calls it, with the arguments given then.
 */
#include "ui/workspace/workspace_default_parts.h"

#include "ui/masks/intensity_masks_host.h"
#include "ui/updates/update_center_host.h"
#include "ui/settings/external_mappings_runtime.h"
#include "ui/fixture_builder/fixture_builder_host.h"
#include "ui/feeds/video_feed_host.h"
#include "ui/workspace/workspace_basic_parts.h"
#include "ui/workspace/workspace_remote_parts.h"

namespace bl {

WorkspaceParts default_workspace_parts()
{
    WorkspaceParts parts = basic_workspace_parts();
    parts.make_mappings_runtime = [](ExternalMappingsController& c) { return std::make_unique<ControllerMappingsRuntime>(c); };
    parts.make_remote_server = [](auto supplier, QObject* parent) { return std::make_unique<RemoteServerPart>(std::move(supplier), parent); };
    parts.make_discovery = [](const ServerAdvert& a, const std::string& ip, const std::string& to) { return std::make_unique<LanDiscoveryPart>(a, ip, to); };
    parts.make_update_manager = [](const ReleaseConfig& c) { return std::make_unique<UpdateManager>(c); };
    // The host takes the concrete UpdateManager, as the factory above makes it; the cast gives
    // null for another kind of UpdateCheckPort.
    parts.make_update_center = [](UpdateCheckPort* m, auto main_window) { return std::make_unique<QmlUpdateCenterHost>(dynamic_cast<UpdateManager*>(m), nullptr, std::move(main_window)); };
    // This and the next factory return plain pointers, with the parent passed on to the host.
    parts.make_fixture_builder = [](QObject* parent) { return new QmlFixtureBuilderHost(parent); };
    parts.make_video_feed_host = [](QObject* parent) { return new QmlVideoFeedHost(parent); };
    parts.make_masks_host = [](home::HomeCanvasModel* overlay) {
        return std::make_unique<QmlIntensityMasksHost>(std::vector<intensity_masks::IntensityMask>{}, overlay);
    };
    return parts;
}

}  // namespace bl
