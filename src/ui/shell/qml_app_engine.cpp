/*
 * Sets up one QML engine with its bridge registry and loads documents into it as roots. The
 * constructor configures the engine and publishes the two standing names before any load;
 * load_page and load_shell only build a path and leave the work to load_path, which judges success
 * by the engine's count of root objects. Names a document needs while it is being created have to
 * be set before its load.
 */
#include "ui/shell/qml_app_engine.h"

#include "core/log.h"
#include "ui/shell/bridge_registry.h"
#include "ui/shell/registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

namespace bl {

namespace {
log::Logger& logger() { return log::get_logger("ui.qml_shell.engine"); }
}  // namespace

QmlAppEngine::QmlAppEngine(QCoreApplication*)
    : _registry(std::make_unique<BridgeRegistry>()), _engine(std::make_unique<QQmlApplicationEngine>())
{
    qml_registry::configure_engine(_engine.get());
    QQmlContext* root = _engine->rootContext();
    root->setContextProperty(QStringLiteral("registry"), _registry.get());
    root->setContextProperty(QStringLiteral("uiTypography"), qml_registry::typography_bridge());
}

// Defined here because the unique_ptr members need the complete types, which the header only
// declares.
QmlAppEngine::~QmlAppEngine() = default;

QString QmlAppEngine::pages_dir() { return qml_registry::pages_dir(); }

void QmlAppEngine::register_bridge(const QString& key, QObject* obj) { _registry->register_bridge(key, obj); }

void QmlAppEngine::set_context_property(const QString& name, QObject* obj)
{
    _engine->rootContext()->setContextProperty(name, obj);
}

void QmlAppEngine::set_context_property(const QString& name, const QVariant& value)
{
    _engine->rootContext()->setContextProperty(name, value);
}

void QmlAppEngine::set_context_properties(const ContextProperties& properties)
{
    publish_context_properties(_engine->rootContext(), properties);
}

bool QmlAppEngine::load_page(const QString& qml_filename) { return load_path(pages_dir() + "/" + qml_filename); }

bool QmlAppEngine::load_shell() { return load_path(qml_registry::shell_qml_path()); }

bool QmlAppEngine::load_path(const QString& qml_path)
{
    const QFileInfo file(qml_path);
    if (!file.exists()) {
        logger().error("QML root not found: %s", qml_path);
        return false;
    }
    // Earlier loads stay among the root objects: only a root made by this load counts as loaded.
    const auto before = _engine->rootObjects().size();
    // A local file is loaded before load() returns, so the roots can be counted at once. With one
    // root already present, a failed load leaves 1 against 1 and returns false; a good one gives
    // 2.
    _engine->load(QUrl::fromLocalFile(file.absoluteFilePath()));
    const auto roots = _engine->rootObjects().size();
    if (roots <= before) {
        logger().error("QmlAppEngine: root failed to load (no root objects)");
        return false;
    }
    logger().info("QmlAppEngine: root loaded from %s - %d root object(s)", file.fileName(), roots);
    return true;
}

}  // namespace bl
