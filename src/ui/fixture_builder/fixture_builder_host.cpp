/*
 * Connects the bridge's two signals straight to the port signals of the same name, so listeners
 * need only the port; the QML property and reset() both work on that one bridge instance.
 */
#include "ui/fixture_builder/fixture_builder_host.h"

#include "ui/fixture_builder/fixture_builder_bridge.h"

namespace bl {

QmlFixtureBuilderHost::QmlFixtureBuilderHost(QObject* parent)
    : FixtureBuilderHostPort(parent), bridge_(new FixtureBuilderBridge(this))
{
    connect(bridge_, &FixtureBuilderBridge::librarySaved, this, &FixtureBuilderHostPort::librarySaved);
    connect(bridge_, &FixtureBuilderBridge::cancelled, this, &FixtureBuilderHostPort::cancelled);
}

ContextProperties QmlFixtureBuilderHost::context_properties() const
{
    return {{QStringLiteral("fixtureBridge"), bridge_}};
}

void QmlFixtureBuilderHost::reset() { bridge_->clearFixture(); }

}  // namespace bl
