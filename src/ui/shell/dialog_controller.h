#pragma once

// How the QML of a secondary window closes that window: acceptDialog() and rejectDialog() first give
// the dialog's page-local guards their turn (prepare_direct_close), then accept or reject it. The
// dialog's operations are found by name on its meta-object at every call; one it lacks is skipped
// (prepare_direct_close) or replaced by its close(). GUI thread only.

#include <QObject>
#include <QPointer>

namespace bl {

class DialogController : public QObject {
    Q_OBJECT
public:
    // The Qt parent is `parent` when given, else the dialog itself.
    explicit DialogController(QObject* dialog, QObject* parent = nullptr);

    QObject* dialog() const { return _dialog; }

public slots:
    // QML calls these: a failure of the dialog's operations is the application's unhandled error,
    // reported there and kept from QML.
    void acceptDialog();
    void rejectDialog();

private:
    void close_dialog(const char* operation);

    QPointer<QObject> _dialog;
};

}  // namespace bl
