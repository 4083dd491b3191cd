#pragma once

// The main QML engine of the process: pages load from assets/qml/brightloom/pages, and the
// typography object is published on creation.

#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class QCoreApplication;

namespace bl {

class QmlAppEngine {
public:
    explicit QmlAppEngine(QCoreApplication* app);
    ~QmlAppEngine();

    // Every entry becomes a context property of the root context, changed or not.
    void set_context_properties(const QMap<QString, QObject*>& properties);
    // False when the page file is missing or gives no root object (the reason is logged).
    bool load_page(const QString& file_name);

    QQmlApplicationEngine* engine() const { return _engine.get(); }
    static QString pages_dir();

private:
    std::unique_ptr<QQmlApplicationEngine> _engine;
};

}  // namespace bl
