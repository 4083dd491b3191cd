#pragma once

// Objects that QML looks up by key through registry.objectFor(key). The registry refers to them and
// never owns them; QML does not take them over either. GUI thread only.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

namespace bl {

class BridgeRegistry : public QObject {
    Q_OBJECT
public:
    explicit BridgeRegistry(QObject* parent = nullptr);

    // Stores `obj` under `key`, replacing an earlier entry of that key.
    void register_bridge(const QString& key, QObject* obj);

    // The object under `key`, or null (with a warning) when none is registered or it is gone.
    Q_INVOKABLE QObject* objectFor(const QString& key) const;

private:
    QMap<QString, QPointer<QObject>> _bridges;
};

}  // namespace bl
