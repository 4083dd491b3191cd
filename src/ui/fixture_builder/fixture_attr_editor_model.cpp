/*
 * Serves attribute rows to a Qt view and applies edits to its own copies. attrs_ and locked_ run
 * in parallel by row, so an edit that adds, removes or moves a row must do the same to both. Edits
 * that can affect names, channels or row positions finish in _recompute_and_notify, which checks
 * the whole list and announces the changed marks. Removing or moving a row also shifts the old
 * marks before the view is told, so that the later comparison sets a row against its own past.
 */
#include "ui/fixture_builder/fixture_attr_editor_model.h"

#include "core/fixture_builder/names.h"
#include "core/loose.h"

#include <algorithm>

namespace bl {

namespace fb = fixture_builder;

namespace {

// The setters take -1 as "clear", so an unset value that is read here can be written back
// unchanged.
QVariant or_minus_one(const std::optional<std::int64_t>& v)
{
    return v ? QVariant::fromValue(static_cast<int>(*v)) : QVariant(-1);
}

}  // namespace

AttrEditorModel::AttrEditorModel(const std::vector<fb::AttrDef>& attrs, QObject* parent) : QAbstractListModel(parent)
{
    attrs_.reserve(attrs.size());
    for (const auto& a : attrs) {
        fb::AttrDef copy = a;
        copy.attr = loose::lower(a.attr);
        // The lock is decided once, from the lower-cased starting name. Afterwards the flag
        // travels with its row and does not follow later renames.
        locked_.push_back(fb::is_required_attr(copy.attr));
        attrs_.push_back(std::move(copy));
    }
    _recompute_and_notify(true);
}

int AttrEditorModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent asks for the children of a row, and there are none.
    return parent.isValid() ? 0 : static_cast<int>(attrs_.size());
}

QHash<int, QByteArray> AttrEditorModel::roleNames() const
{
    return {
        {AttrRole, "attrName"},
        {CoarseRole, "coarse"},
        {FineRole, "fine"},
        {DefaultRole, "defaultVal"},
        {IsRequiredRole, "isRequired"},
        {HasConflictRole, "hasConflict"},
        {HasNameConflictRole, "hasNameConflict"},
        {HasChannelConflictRole, "hasChannelConflict"},
    };
}

QVariant AttrEditorModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !in_range(index.row()))
        return {};
    const int i = index.row();
    const auto& a = attrs_[static_cast<std::size_t>(i)];
    // Marks are looked up by row number in the last check's result, so they are right only while
    // conflicts_ uses the current row positions.
    const bool name_conflict = conflicts_.name_rows.count(i) > 0;
    const bool channel_conflict = conflicts_.channel_rows.count(i) > 0;
    switch (role) {
    case AttrRole: return QString::fromStdString(a.attr);
    case CoarseRole: return or_minus_one(a.coarse);
    case FineRole: return or_minus_one(a.fine);
    case DefaultRole: return or_minus_one(a.default_);
    case IsRequiredRole: return static_cast<bool>(locked_[static_cast<std::size_t>(i)]);
    case HasConflictRole: return name_conflict || channel_conflict;
    case HasNameConflictRole: return name_conflict;
    case HasChannelConflictRole: return channel_conflict;
    default: return {};
    }
}

std::string AttrEditorModel::conflict_message() const
{
    std::string out;
    const auto& m = conflicts_.messages;
    // The check yields at most three messages, one of each kind, so the limit cuts nothing off.
    for (std::size_t i = 0; i < m.size() && i < 3; ++i) {
        if (i)
            out += '\n';
        out += m[i];
    }
    return out;
}

// The setters call this before the new check, so a view reading at once still gets the old marks.
// _recompute_and_notify then announces those that changed.
void AttrEditorModel::_notify_row(int row)
{
    const QModelIndex idx = index(row, 0);
    emit dataChanged(idx, idx,
                     {AttrRole, CoarseRole, FineRole, DefaultRole, IsRequiredRole, HasConflictRole, HasNameConflictRole,
                      HasChannelConflictRole});
}

QString AttrEditorModel::_fail(const QString& msg)
{
    emit editError(msg);
    return msg;
}

void AttrEditorModel::_recompute_and_notify(bool initial)
{
    const AttrConflicts before = conflicts_;
    // The new result is in place before any signal goes out, so a view that answers dataChanged by
    // calling data() reads the new marks.
    conflicts_ = _compute_attr_conflicts(attrs_);
    if (!initial) {
        // A view keeps each delegate's marks until told; the old marks were moved with their rows,
        // so a row is told exactly which of its marks changed, also when it stays in conflict.
        for (const auto& c : changed_conflict_marks(before, conflicts_, rowCount())) {
            QList<int> roles;
            if (c.any)
                roles.push_back(HasConflictRole);
            if (c.name)
                roles.push_back(HasNameConflictRole);
            if (c.channel)
                roles.push_back(HasChannelConflictRole);
            const QModelIndex idx = index(c.row, 0);
            emit dataChanged(idx, idx, roles);
        }
    }
    // The flag alone is not enough: going from two unnamed rows to three leaves it true but
    // changes the banner from "2 rows" to "3 rows".
    if (initial || before.any() != conflicts_.any() || before.messages != conflicts_.messages)
        emit conflictsChanged();
}

bool AttrEditorModel::addAttr()
{
    const int row = rowCount();
    beginInsertRows(QModelIndex(), row, row);
    attrs_.push_back(fb::AttrDef{});
    locked_.push_back(false);
    endInsertRows();
    // The new row has no name, so this check marks it straight away. It runs after endInsertRows
    // because dataChanged needs an index the view already knows.
    _recompute_and_notify();
    return true;
}

bool AttrEditorModel::removeAttr(int row)
{
    // The range test must come first, as it keeps locked_ from being indexed out of bounds.
    if (!in_range(row) || locked_[static_cast<std::size_t>(row)])
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    attrs_.erase(attrs_.begin() + row);
    locked_.erase(locked_.begin() + row);
    // Done before endRemoveRows, since a view may read marks during that signal. With row 2
    // removed, a mark on row 4 moves to 3.
    conflicts_.name_rows = remap_after_removal(conflicts_.name_rows, row);
    conflicts_.channel_rows = remap_after_removal(conflicts_.channel_rows, row);
    endRemoveRows();
    _recompute_and_notify();
    return true;
}

QString AttrEditorModel::setAttrName(int row, const QString& value)
{
    if (!in_range(row))
        return _fail(QStringLiteral("Invalid row"));
    if (locked_[static_cast<std::size_t>(row)])
        return _fail(QStringLiteral("Cannot rename required attribute"));
    const std::string v = fb::clean_attr_input(value.toStdString());
    // An empty name is accepted and leaves the row marked as unnamed. A duplicate is accepted too
    // and shows up as a conflict; only a malformed name is refused, before anything is written.
    if (!v.empty() && !fb::is_valid_attr_name(v))
        return _fail(QStringLiteral("Invalid attribute name: ") +
                     QString::fromStdString(loose::repr(std::string_view(v))));
    attrs_[static_cast<std::size_t>(row)].attr = v;
    _notify_row(row);
    _recompute_and_notify();
    return {};
}

QString AttrEditorModel::setCoarse(int row, int value)
{
    if (!in_range(row))
        return _fail(QStringLiteral("Invalid row"));
    auto& a = attrs_[static_cast<std::size_t>(row)];
    // 0 clears the channel, 512 is the highest value stored, and 513 is refused with the old
    // channel kept.
    if (value <= 0)
        a.coarse.reset();
    else if (value <= 512)
        a.coarse = value;
    else
        return _fail(QStringLiteral("Coarse out of range (1..512)"));
    _notify_row(row);
    _recompute_and_notify();
    return {};
}

QString AttrEditorModel::setFine(int row, int value)
{
    if (!in_range(row))
        return _fail(QStringLiteral("Invalid row"));
    auto& a = attrs_[static_cast<std::size_t>(row)];
    // A fine channel does not need a coarse one. Setting it equal to the row's coarse channel is
    // allowed and marked as a conflict.
    if (value <= 0)
        a.fine.reset();
    else if (value <= 512)
        a.fine = value;
    else
        return _fail(QStringLiteral("Fine out of range (1..512)"));
    _notify_row(row);
    _recompute_and_notify();
    return {};
}

QString AttrEditorModel::setDefault(int row, int value)
{
    if (!in_range(row))
        return _fail(QStringLiteral("Invalid row"));
    auto& a = attrs_[static_cast<std::size_t>(row)];
    // 300 is stored as 255. No new check follows, because conflicts depend on names and channels
    // only.
    if (value < 0)
        a.default_.reset();
    else
        a.default_ = std::min(value, 255);
    _notify_row(row);
    return {};
}

bool AttrEditorModel::moveRow(int src, int dst)
{
    const int n = rowCount();
    if (src < 0 || src >= n || dst < 0 || dst >= n || src == dst)
        return false;
    // Qt wants the row before which the moved one lands, counted before the move: 1 to 3 passes 4,
    // while 3 to 1 passes 1.
    const int qt_dst = dst > src ? dst + 1 : dst;
    beginMoveRows(QModelIndex(), src, src, QModelIndex(), qt_dst);
    fb::AttrDef moved = std::move(attrs_[static_cast<std::size_t>(src)]);
    attrs_.erase(attrs_.begin() + src);
    // dst is the final position in both directions. Moving 1 to 3 in a, b, c, d leaves a, c, d
    // after the erase, and inserting at 3 gives a, c, d, b.
    attrs_.insert(attrs_.begin() + dst, std::move(moved));
    // Copied into a plain bool, because vector<bool> hands out a proxy whose bit the erase would
    // overwrite or invalidate.
    const bool flag = locked_[static_cast<std::size_t>(src)];
    locked_.erase(locked_.begin() + src);
    locked_.insert(locked_.begin() + dst, flag);
    conflicts_.name_rows = remap_after_move(conflicts_.name_rows, src, dst);
    conflicts_.channel_rows = remap_after_move(conflicts_.channel_rows, src, dst);
    endMoveRows();
    _recompute_and_notify();
    return true;
}

bool AttrEditorModel::isRowRequired(int row) const { return in_range(row) && locked_[static_cast<std::size_t>(row)]; }

}  // namespace bl
