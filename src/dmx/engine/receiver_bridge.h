#pragma once

// Carries "a frame arrived" from the receivers' threads onto the main thread: the engine owns one,
// and its signal reaches the engine through a queued connection.

#include <QList>
#include <QObject>
#include <QString>

namespace bl::dmx {

class ReceiverNotificationBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void input_frames_received(const QString& protocol, const QList<int>& protocol_universes);
};

}  // namespace bl::dmx
