/*
 * Keeps a discovery result as rows of Qt text and answers from them, both as a flat list model and
 * as sorted copies for choosing a client and one of its streams. reset_sources converts the source
 * records and swaps the rows in whole; the other methods only read them.
 */
#include "ui/feeds/ndi_sources_model.h"

#include <algorithm>

namespace bl {

NdiSourcesModel::NdiSourcesModel(QObject* parent) : QAbstractListModel(parent) {}

int NdiSourcesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NdiSourcesModel::data(const QModelIndex& index, int role) const
{
    // An index kept from before a reset may lie past the end; it gets an empty value.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case ClientNameRole: return row.clientName;
    case SourceNameRole: return row.sourceName;
    case StreamNameRole: return row.streamName;
    default: return {};
    }
}

QHash<int, QByteArray> NdiSourcesModel::roleNames() const
{
    return {{ClientNameRole, "clientName"}, {SourceNameRole, "sourceName"}, {StreamNameRole, "streamName"}};
}

void NdiSourcesModel::reset_sources(const std::vector<video::NDISourceInfo>& sources)
{
    // Built before the reset begins, so that views are in the reset state only for the swap
    // itself.
    std::vector<Row> rows;
    rows.reserve(sources.size());
    for (const video::NDISourceInfo& s : sources)
        rows.push_back({QString::fromStdString(s.client_name), QString::fromStdString(s.source_name),
                        QString::fromStdString(s.stream_name)});
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QStringList NdiSourcesModel::client_names() const
{
    QStringList names;
    for (const Row& row : rows_)
        if (!row.clientName.isEmpty() && !names.contains(row.clientName))
            names.append(row.clientName);
    // Names that differ only in case are both kept, and the stable sort leaves them in row order:
    // "cam", "Bar", "Cam" gives "Bar", "cam", "Cam".
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
    return names;
}

std::vector<NdiSourcesModel::Row> NdiSourcesModel::streams_for_client(const QString& client_name) const
{
    const QString wanted = client_name.trimmed();
    std::vector<Row> rows;
    for (const Row& row : rows_)
        if (row.clientName == wanted)
            rows.push_back(row);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.streamName.toLower() < b.streamName.toLower(); });
    return rows;
}

}  // namespace bl
