#pragma once

// The open project as the top bar shows it: file name, unsaved changes and the active show mode
// ("standalone" or "merge"; empty while show mode is off). The workspace pushes the values after
// every change that can alter them; a setter stores first and announces only a changed value, so
// the frequent refreshes cost QML nothing while nothing changes. GUI thread only.

#include <QObject>
#include <QString>

namespace bl {

class AppStateBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName NOTIFY stateChanged)
    Q_PROPERTY(bool projectDirty READ projectDirty NOTIFY stateChanged)
    Q_PROPERTY(QString showMode READ showMode NOTIFY stateChanged)
public:
    explicit AppStateBridge(QObject* parent = nullptr);

    QString projectName() const { return _project_name; }
    bool projectDirty() const { return _project_dirty; }
    QString showMode() const { return _show_mode; }

    // Stored exactly as given.
    void set_project_name(const QString& name);
    void set_project_dirty(bool dirty);
    void set_show_mode(const QString& mode);

signals:
    void stateChanged();

private:
    QString _project_name;
    bool _project_dirty = false;
    QString _show_mode;
};

}  // namespace bl
