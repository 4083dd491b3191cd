/*
 * Sets up a QML engine with the application's import path, typography object and logging of QML
 * warnings, then loads pages into it by file name. Context properties should be set before
 * load_page, because a page's bindings look them up while it loads.
 */
#include "ui/qml_shell/qml_app_engine.h"

#include "core/log.h"
#include "ui/qml_shell/registry.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

namespace bl {

namespace {
log::Logger& logger() { return log::get_logger("ui.qml_shell.engine"); }
}  // namespace

QmlAppEngine::QmlAppEngine(QCoreApplication* app) : _engine(std::make_unique<QQmlApplicationEngine>(app))
{
    _engine->addImportPath(qml_registry::assets_qml_dir());
    _engine->rootContext()->setContextProperty(QStringLiteral("uiTypography"), qml_registry::typography_bridge());
    QObject::connect(_engine.get(), &QQmlApplicationEngine::warnings, [](const QList<QQmlError>& warnings) {
        for (const auto& w : warnings)
            logger().warning("%s", w.toString());
    });
}

QmlAppEngine::~QmlAppEngine() = default;

QString QmlAppEngine::pages_dir() { return qml_registry::assets_qml_dir() + "/brightloom/pages"; }

// The engine does not take ownership of the objects, so each must live as long as pages may read
// it.
void QmlAppEngine::set_context_properties(const QMap<QString, QObject*>& properties)
{
    for (auto it = properties.begin(); it != properties.end(); ++it)
        _engine->rootContext()->setContextProperty(it.key(), it.value());
}

bool QmlAppEngine::load_page(const QString& file_name)
{
    const QString file = pages_dir() + "/" + file_name;
    if (!QFileInfo::exists(file)) {
        logger().error("QML page not found: %s", file);
        return false;
    }
    // load() returns nothing, so success is judged by the number of root objects: if there was one
    // before and there is still one afterwards, the page failed.
    const auto before = _engine->rootObjects().size();
    _engine->load(QUrl::fromLocalFile(file));
    if (_engine->rootObjects().size() <= before) {
        logger().error("QML page produced no root object: %s", file);
        return false;
    }
    return true;
}

}  // namespace bl
