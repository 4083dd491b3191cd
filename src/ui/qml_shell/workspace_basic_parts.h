#pragma once

// The stand-ins the workspace runs on until their subsystems are built: each does the least that
// keeps the program whole and honest about it. The fixture builder and the feeds dialog hold what
// they are given.
// GUI thread only.

#include "ui/qml_shell/workspace_ports.h"

#include <vector>

namespace bl {

// Every part as its stand-in, and the Qt file dialogs.
WorkspaceParts basic_workspace_parts();

// The fixture builder view's bridge: leaving the builder is all it offers.
class BasicFixtureBuilderBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int resets READ resets NOTIFY resetsChanged)
public:
    using QObject::QObject;
    int resets() const { return _resets; }

public slots:
    void clearFixture();
    void cancel();

signals:
    void resetsChanged();
    void cancelled();

private:
    int _resets = 0;
};

class BasicFixtureBuilderHost final : public FixtureBuilderHostPort {
    Q_OBJECT
public:
    explicit BasicFixtureBuilderHost(QObject* parent = nullptr);
    ContextProperties context_properties() const override;
    void reset() override { _bridge->clearFixture(); }
    BasicFixtureBuilderBridge* bridge() const { return _bridge; }

private:
    BasicFixtureBuilderBridge* _bridge;
};

// Holds the zones it is given and gives them back on save.
class BasicVideoFeedHost final : public VideoFeedHostPort {
    Q_OBJECT
public:
    explicit BasicVideoFeedHost(QObject* parent = nullptr);

    VideoFeedBridge* bridge() const override { return _bridge; }
    void set_feed_manager(video::VideoFeedManager* manager) override { _manager = manager; }
    void set_zones(const json::Value& zones) override;
    void auto_refresh_ndi() override {}
    void release_runtime() override { _live = false; }
    void release_warm_pool() override {}
    void resume_preview() override { _live = true; }
    std::optional<std::string> validation_error() const override { return std::nullopt; }
    void save() override;
    void shutdown() override { _shut_down = true; }

    const json::Value& zones() const { return _zones; }
    video::VideoFeedManager* feed_manager() const { return _manager; }
    bool live() const { return _live; }
    bool shut_down() const { return _shut_down; }

private:
    VideoFeedBridge* _bridge;
    video::VideoFeedManager* _manager = nullptr;
    json::Value _zones = json::Value::array();
    bool _live = false;
    bool _shut_down = false;
};

}  // namespace bl
