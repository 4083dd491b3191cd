/*
 * Turns rows held as JSON objects into what a Qt view reads, and builds display texts for inputs
 * and groups. A role number is an offset into ROLE_KEYS, and the key found there is looked up in
 * the row, so roleNames() and data() depend on the same table. The free functions keep no state
 * and normalise the kind or type text before comparing it.
 */
#include "ui/settings/external_mappings_model.h"

#include "core/loose.h"
#include "external/mappings_section.h"

namespace bl {

namespace {

using json::Value;

// The order must match the Role enum in the header, since data() reads by position: LabelRole is
// Qt::UserRole + 2 and so finds "label".
const char* const ROLE_KEYS[] = {"id",        "isGroup",  "label",    "mode",       "groupLabel",
                                 "midiInput", "dmxInput", "learning", "dmxLearning"};
constexpr int ROLE_COUNT = int(sizeof ROLE_KEYS / sizeof ROLE_KEYS[0]);

std::string trimmed_lower_kind(const Value& input)
{
    return loose::lower(loose::strip_copy(external::member_text_of(input, "kind")));
}

}  // namespace

QHash<int, QByteArray> MappingsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int k = 0; k < ROLE_COUNT; ++k)
        names.insert(Qt::UserRole + k, QByteArray(ROLE_KEYS[k]));
    return names;
}

int MappingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant MappingsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    // Built-in roles such as Qt::DisplayRole lie below Qt::UserRole, so they come out negative
    // here and get an empty QVariant.
    const int k = role - Qt::UserRole;
    if (k < 0 || k >= ROLE_COUNT)
        return {};
    const Value& row = _rows[static_cast<std::size_t>(index.row())];
    const auto it = row.find(ROLE_KEYS[k]);
    if (it == row.end())
        return {};
    // Booleans stay booleans so a view can use them as conditions; as text, "false" would be a
    // non-empty string and count as true.
    if (it->is_boolean())
        return it->get<bool>();
    return QString::fromStdString(external::text_of(*it));
}

void MappingsModel::reset(std::vector<Value> rows)
{
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

QString midi_input_label(const Value& input)
{
    if (!input.is_object())
        return QStringLiteral("-");
    const std::string kind = trimmed_lower_kind(input);
    // With no channel given, {"kind": " CC ", "number": 7} reads as "CC ch1 #7".
    const auto channel = loose::member_int(input, "channel", 1);
    const auto number = loose::member_int(input, "number", 0);
    if (kind == "cc")
        return QStringLiteral("CC ch%1 #%2").arg(channel).arg(number);
    if (kind == "note")
        return QStringLiteral("NOTE ch%1 #%2").arg(channel).arg(number);
    return QStringLiteral("-");
}

QString dmx_input_label(const Value& input)
{
    if (!input.is_object() || trimmed_lower_kind(input) != "dmx")
        return QStringLiteral("-");
    return QStringLiteral("DMX ch %1").arg(loose::member_int(input, "channel", 1));
}

std::string default_group_label(const Value& target)
{
    const std::string type = loose::lower(loose::strip_copy(external::member_text_of(target, "type")));
    if (type == "preset")
        return "Presets";
    if (type == "fixture_attr" || type == "fixture_offset") {
        const std::string fixture = loose::strip_copy(external::member_text_of(target, "fixture_id"));
        // A blank id is stripped to nothing and falls under the shared "Fixtures" heading.
        return fixture.empty() ? "Fixtures" : "Fixture " + fixture;
    }
    return {};
}

}  // namespace bl
