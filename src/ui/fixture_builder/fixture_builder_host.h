#pragma once

// QmlFixtureBuilderHost: the workspace's handle on the fixture builder view. It owns the view's
// bridge (published as "fixtureBridge"), passes on its library-saved and cancelled signals, and
// empties the builder each time the view is entered. GUI thread only.

#include "ui/shell/workspace_ports.h"

namespace bl {

class FixtureBuilderBridge;

class QmlFixtureBuilderHost final : public FixtureBuilderHostPort {
    Q_OBJECT
public:
    explicit QmlFixtureBuilderHost(QObject* parent = nullptr);

    ContextProperties context_properties() const override;
    void reset() override;
    FixtureBuilderBridge* bridge() const { return bridge_; }

private:
    FixtureBuilderBridge* bridge_;
};

}  // namespace bl
