/*
 * Turns a JSON list of presets into token and name rows and serves them to views, as a plain name
 * list and by position. One static table decides which roles exist. reset_presets is the one
 * method that changes the rows; names and token_at share its order, so a position in the name list
 * finds its token.
 */
#include "ui/feeds/ptz_presets_model.h"

#include "core/loose.h"

namespace bl {

namespace {

// The one role table; roleNames and data both read it.
const QHash<int, QByteArray>& role_table()
{
    static const QHash<int, QByteArray> roles{{PtzPresetsModel::TokenRole, QByteArrayLiteral("token")},
                                              {PtzPresetsModel::NameRole, QByteArrayLiteral("name")}};
    return roles;
}

}  // namespace

PtzPresetsModel::PtzPresetsModel(QObject* parent) : QAbstractListModel(parent) {}

int PtzPresetsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PtzPresetsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_.size()))
        return {};
    // With other roles turned away here, the choice below needs to test only for TokenRole.
    if (!role_table().contains(role))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    return role == TokenRole ? row.token : row.name;
}

QHash<int, QByteArray> PtzPresetsModel::roleNames() const { return role_table(); }

void PtzPresetsModel::reset_presets(const json::Value& presets)
{
    std::vector<Row> rows;
    if (presets.is_array()) {
        for (const json::Value& entry : presets) {
            if (!entry.is_object())
                continue;
            // Only the token is stripped: " 7 " becomes "7", and an entry without a name is then
            // shown as "Preset 7".
            const std::string token = loose::strip_copy(loose::member_text_if_truthy(entry, "token"));
            if (token.empty())
                continue;
            // A truthy value's text is never empty: "" means the name is missing or false-ish.
            std::string name = loose::member_text_if_truthy(entry, "name");
            if (name.empty())
                name = "Preset " + token;
            rows.push_back({QString::fromStdString(token), QString::fromStdString(name)});
        }
    }
    // The reset runs even when nothing usable came in, which empties the list.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

QStringList PtzPresetsModel::names() const
{
    QStringList out;
    out.reserve(static_cast<int>(rows_.size()));
    for (const Row& row : rows_)
        out << row.name;
    return out;
}

QString PtzPresetsModel::token_at(int index) const
{
    if (index < 0 || index >= static_cast<int>(rows_.size()))
        return {};
    return rows_[static_cast<std::size_t>(index)].token;
}

}  // namespace bl
