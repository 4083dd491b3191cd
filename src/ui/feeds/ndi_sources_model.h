#pragma once

// NdiSourcesModel: the NDI sources of the last discovery as a flat list model with the roles
// "clientName", "sourceName" and "streamName", plus the client list and the streams of one client
// that the feed dialog offers. It only stores and answers: discovery replaces its rows whole.
// GUI thread only.

#include "video/ndi/ndi_runtime.h"

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace bl {

class NdiSourcesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        ClientNameRole = Qt::UserRole + 1,
        SourceNameRole,
        StreamNameRole,
    };

    struct Row {
        QString clientName;
        QString sourceName;
        QString streamName;
        bool operator==(const Row&) const = default;
    };

    explicit NdiSourcesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // One model reset, whatever the list holds; the rows keep the given order.
    void reset_sources(const std::vector<video::NDISourceInfo>& sources);
    // Distinct, non-empty client names ordered by their lower-case form.
    QStringList client_names() const;
    // The rows of the client named exactly so (after trimming), ordered by lower-case stream name.
    std::vector<Row> streams_for_client(const QString& client_name) const;

private:
    std::vector<Row> rows_;
};

}  // namespace bl
