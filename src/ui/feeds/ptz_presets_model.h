#pragma once

// A camera's presets as a flat list model with the roles "token" and "name", refilled whole by
// the feed dialog's PTZ section. GUI thread only.

#include "core/json_text.h"

#include <QAbstractListModel>
#include <QStringList>

#include <string>
#include <vector>

namespace bl {

class PtzPresetsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { TokenRole = Qt::UserRole + 1, NameRole = Qt::UserRole + 2 };

    explicit PtzPresetsModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Rebuilds every row from a list of preset maps (anything else counts as empty) under one
    // reset; entries that are no map or whose token is blank after trimming get no row.
    void reset_presets(const json::Value& presets);
    QStringList names() const;
    // "" off the list.
    QString token_at(int index) const;

private:
    struct Row {
        QString token;
        QString name;
    };
    std::vector<Row> rows_;
};

}  // namespace bl
