#pragma once

// AttrEditorModel: the attribute rows of the one mode open in the fixture builder's mode editor,
// edited on copies through its slots, with the conflict marks of every row kept live (see
// fixture_attr_conflicts.h). The required rows (pan and tilt as given) cannot be renamed or
// removed. The whole mode is validated only when the editor saves. GUI thread only.

#include "core/fixture_builder/records.h"
#include "ui/fixture_builder/fixture_attr_conflicts.h"

#include <QAbstractListModel>

#include <string>
#include <vector>

namespace bl {

class AttrEditorModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles {
        AttrRole = Qt::UserRole + 1,
        CoarseRole,
        FineRole,
        DefaultRole,
        IsRequiredRole,
        HasConflictRole,
        HasNameConflictRole,
        HasChannelConflictRole,
    };
    static inline const QList<int> _CONFLICT_ROLES = {HasConflictRole, HasNameConflictRole, HasChannelConflictRole};

    // Names are taken lower-cased; the caller's rows are not touched.
    explicit AttrEditorModel(const std::vector<fixture_builder::AttrDef>& attrs, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The current rows, in row order.
    const std::vector<fixture_builder::AttrDef>& rows() const { return attrs_; }

    bool has_conflicts() const { return conflicts_.any(); }
    // The banner: one message a line.
    std::string conflict_message() const;
    const AttrConflicts& conflicts() const { return conflicts_; }

    using QAbstractListModel::moveRow;

public slots:
    // The edits that can be refused answer the refusal (also sent as editError), "" when done; the
    // others answer whether they did anything. An unassigned channel or default reads -1.
    bool addAttr();
    bool removeAttr(int row);
    QString setAttrName(int row, const QString& value);
    // value <= 0 clears the channel; above 512 is refused.
    QString setCoarse(int row, int value);
    QString setFine(int row, int value);
    // value < 0 clears the default; above 255 is taken as 255.
    QString setDefault(int row, int value);
    bool moveRow(int src, int dst);
    bool isRowRequired(int row) const;

signals:
    void editError(const QString& message);
    void conflictsChanged();

private:
    bool in_range(int row) const { return row >= 0 && row < static_cast<int>(attrs_.size()); }
    void _notify_row(int row);
    QString _fail(const QString& msg);
    // Checks every row again; announces the rows whose marks changed, role by role, and
    // conflictsChanged when the flag or the banner changed (always when `initial`).
    void _recompute_and_notify(bool initial = false);

    std::vector<fixture_builder::AttrDef> attrs_;
    std::vector<bool> locked_;
    // The last check's result, kept in the positions of the current rows between an edit that
    // moves rows and the check that follows it.
    AttrConflicts conflicts_;
};

}  // namespace bl
