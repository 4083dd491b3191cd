#include "ui/shell/bridge_registry.h"

#include "core/log.h"

#include <QQmlEngine>

namespace bl {

namespace {
log::Logger& logger() { return log::get_logger("ui.qml_shell.engine"); }
}  // namespace

BridgeRegistry::BridgeRegistry(QObject* parent) : QObject(parent) {}

void BridgeRegistry::register_bridge(const QString& key, QObject* obj)
{
    // An object without a Qt parent handed to QML would otherwise become QML's to collect.
    if (obj)
        QQmlEngine::setObjectOwnership(obj, QQmlEngine::CppOwnership);
    _bridges.insert(key, obj);
    logger().debug("BridgeRegistry: registered '%s' -> %s", key, obj ? obj->metaObject()->className() : "null");
}

QObject* BridgeRegistry::objectFor(const QString& key) const
{
    QObject* obj = _bridges.value(key);
    if (!obj)
        logger().warning("BridgeRegistry: no bridge for key '%s'", key);
    return obj;
}

}  // namespace bl
