#pragma once

// HomeCanvasTrackerPaintedRows: the canvas bridge's tracker records that are painted, not drawn as
// items (every record but the bridge's tracker_item_rows()), in record order, as a list model with
// the tracker model's roles, read from the records when asked. Its one reader is the canvas's
// CrossPainting, which keeps nothing of the rows: the bridge announces a change after making it.
// GUI thread only.

#include "core/json_text.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <functional>
#include <vector>

namespace bl {

class HomeCanvasTrackerPaintedRows : public QAbstractListModel {
    Q_OBJECT

public:
    // `records`: the tracker records; `items`: the indices drawn as items, ascending, the last
    // ones among them the last records.
    HomeCanvasTrackerPaintedRows(std::function<const json::Value&()> records,
                                 std::function<const std::vector<int>&()> items, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Record i changed; nothing when it is drawn as an item.
    void record_changed(int record);
    // The records or the item rows changed.
    void reset();

private:
    int record_of(int row) const;
    // The row of record i, or -1 when it is drawn as an item.
    int row_of(int record) const;

    std::function<const json::Value&()> records_;
    std::function<const std::vector<int>&()> items_;
};

}  // namespace bl
