#pragma once

// The one main QML engine of the process, for the main window: prepared by the QML registry, with
// "registry" (a BridgeRegistry) and "uiTypography" published from the start. Pages load from
// assets/qml/brightloom/pages. Secondary windows have engines of their own. GUI thread only.

#include "ui/shell/context_properties.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QQmlApplicationEngine;
class QCoreApplication;

namespace bl {

class BridgeRegistry;

class QmlAppEngine {
public:
    // `app` is not used; the engine has no Qt parent and is owned here.
    explicit QmlAppEngine(QCoreApplication* app);
    ~QmlAppEngine();
    QmlAppEngine(const QmlAppEngine&) = delete;
    QmlAppEngine& operator=(const QmlAppEngine&) = delete;

    // Into the registry only: QML reaches the object through registry.objectFor(key).
    void register_bridge(const QString& key, QObject* obj);
    // On the root context only; the registry is not touched.
    void set_context_property(const QString& name, QObject* obj);
    void set_context_property(const QString& name, const QVariant& value);
    // Every entry in order, null ones as null; a name published again replaces its value.
    void set_context_properties(const ContextProperties& properties);

    // Load one document as a root of the engine. False, with the reason logged, when the file is
    // missing or the load creates no root object of its own.
    bool load_page(const QString& qml_filename);
    bool load_shell();
    bool load_path(const QString& qml_path);

    QQmlApplicationEngine* engine() const { return _engine.get(); }
    BridgeRegistry* bridge_registry() const { return _registry.get(); }
    static QString pages_dir();

private:
    // Declared first, so the engine and every binding to "registry" go before it.
    std::unique_ptr<BridgeRegistry> _registry;
    std::unique_ptr<QQmlApplicationEngine> _engine;
};

}  // namespace bl
