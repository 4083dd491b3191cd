#include "ui/qml_shell/workspace_basic_parts.h"

#include "core/log.h"
#include "core/loose.h"
#include "core/product_identity.h"
#include "core/project_io.h"
#include "ui/qml_shell/pages/basic_settings_pages.h"

#include <QFileDialog>

#include <algorithm>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.server_workspace"); }

class QtFileDialogs final : public FileDialogs {
public:
    QString open_file(const QString& caption, const QString& folder, const QString& filter) override
    {
        return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
    }
    QString save_file(const QString& caption, const QString& proposed, const QString& filter) override
    {
        return QFileDialog::getSaveFileName(nullptr, caption, proposed, filter);
    }
};

}  // namespace

std::unique_ptr<FileDialogs> make_qt_file_dialogs() { return std::make_unique<QtFileDialogs>(); }

WorkspaceParts basic_workspace_parts()
{
    WorkspaceParts parts;
    parts.make_fixture_builder = [](QObject* parent) { return new BasicFixtureBuilderHost(parent); };
    parts.make_video_feed_host = [](QObject* parent) { return new BasicVideoFeedHost(parent); };
    parts.make_file_dialogs = [] { return make_qt_file_dialogs(); };
    return parts;
}

// ---------------------------------------------------------------- fixture builder

void BasicFixtureBuilderBridge::clearFixture()
{
    ++_resets;
    emit resetsChanged();
}

void BasicFixtureBuilderBridge::cancel() { emit cancelled(); }

BasicFixtureBuilderHost::BasicFixtureBuilderHost(QObject* parent)
    : FixtureBuilderHostPort(parent), _bridge(new BasicFixtureBuilderBridge(this))
{
    connect(_bridge, &BasicFixtureBuilderBridge::cancelled, this, &FixtureBuilderHostPort::cancelled);
}

ContextProperties BasicFixtureBuilderHost::context_properties() const
{
    return {{QStringLiteral("fixtureBridge"), _bridge}};
}

// ---------------------------------------------------------------- feeds dialog

BasicVideoFeedHost::BasicVideoFeedHost(QObject* parent)
    : VideoFeedHostPort(parent), _bridge(new BasicVideoFeedBridge(this))
{}

void BasicVideoFeedHost::set_zones(const json::Value& zones)
{
    _zones = zones.is_array() ? zones : json::Value::array();
}

void BasicVideoFeedHost::save()
{
    if (auto why = validation_error()) {
        logger().info("VideoFeedBridge.save: validation failed: %s", *why);
        return;
    }
    emit zones_saved(_zones);
}

}  // namespace bl
