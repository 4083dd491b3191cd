/*
 * Loads a network section into typed fields, lets slots edit them, and writes them back over a
 * copy of that section. The constructor parses first, then builds the table model, records the
 * resulting payload as the baseline, and starts a background interface listing last. Slots
 * normalise the names they compare and signal the page; row edits go through the table model,
 * which also tells whether universes conflict. save() refuses while they do, and otherwise
 * compares the current payload with the baseline to choose which section to emit.
 */
#include "ui/settings/network_page_bridge.h"

#include "core/errors.h"
#include "core/log.h"
#include "core/loose.h"
#include "ui/settings/interface_list_fetcher.h"
#include "ui/settings/network_universe_conflicts.h"
#include "ui/settings/network_universe_model.h"
#include "ui/shell/page_variant.h"

#include <algorithm>
#include <limits>
#include <set>

namespace bl {

namespace {

log::Logger& logger() { return log::get_logger("ui.qml_shell.bridge.network_bridge"); }

std::string normalised(const QString& text) { return loose::lower(loose::strip(text.toStdString())); }

bool is_show_mode_attr(const std::string& attr)
{
    return std::find_if(dmx::SHOW_MODE_STANDARD_ATTRS.begin(), dmx::SHOW_MODE_STANDARD_ATTRS.end(),
                        [&](const char* a) { return attr == a; }) != dmx::SHOW_MODE_STANDARD_ATTRS.end();
}

// The standard attributes that are in `allowed`, in their standard order.
std::vector<std::string> in_standard_order(const std::set<std::string>& allowed)
{
    // Walking the standard list rather than the set fixes the order, so the same choice gives the
    // same payload whatever order the attributes were enabled or stored in; names outside the
    // standard list drop out.
    std::vector<std::string> out;
    for (const char* a : dmx::SHOW_MODE_STANDARD_ATTRS)
        if (allowed.count(a))
            out.emplace_back(a);
    return out;
}

// A missing or falsy value counts as 0. Anything else must convert to an integer, or the DataError
// leaves the constructor and the page is not created.
std::int64_t section_int(const json::Value& section, const char* key)
{
    if (!section.contains(key) || !loose::truthy(section[key]))
        return 0;
    const auto n = loose::to_int(section[key]);
    if (!n)
        throw DataError(std::string("Network setting ") + key + " is not a whole number: " + loose::repr(section[key]));
    return *n;
}

std::string section_text(const json::Value& section, const char* key)
{
    return section.contains(key) && loose::truthy(section[key]) ? loose::text_form(section[key]) : std::string();
}

}  // namespace

NetworkPageBridge::NetworkPageBridge(const json::Value& section, QObject* parent,
                                     std::shared_ptr<dmx::InterfaceSource> source)
    : NetworkBridge(parent), _section(section.is_object() ? section : json::Value::object())
{
    // Everything that can refuse the section runs before anything is started or connected.
    std::vector<dmx::UniverseRow> rows;
    if (_section.contains("universes") && loose::truthy(_section["universes"])) {
        if (!_section["universes"].is_array())
            throw DataError("Network universes are not a list");
        for (const json::Value& entry : _section["universes"])
            rows.push_back(dmx::UniverseRow::from_dict(entry));
    }
    _control_protocol = section_text(_section, "control_protocol");
    _control_universe = section_int(_section, "control_universe");
    const json::Value show = _section.contains("show_mode") && _section["show_mode"].is_object()
                                 ? _section["show_mode"]
                                 : json::Value::object();
    // Without a mode the member keeps its initial "standalone".
    if (show.contains("mode"))
        _show_mode = loose::text_form(show["mode"]);
    std::set<std::string> allowed;
    if (show.contains("allowed_attrs") && show["allowed_attrs"].is_array())
        for (const json::Value& a : show["allowed_attrs"])
            allowed.insert(loose::lower(loose::strip(loose::text_form(a))));
    _allowed_attrs = in_standard_order(allowed);

    std::vector<dmx::NicInfo> cached;
    try {
        // A failure here only leaves the list empty and does not stop the page from opening; a
        // saved address then appears as the unavailable entry until a listing has it.
        cached = dmx::ipv4_nics();
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "Interface list unavailable");
    }
    _nic_choice = InterfaceChoice(std::move(cached), section_text(_section, "nic_name"),
                                  loose::strip_copy(section_text(_section, "bind_ip")));

    _universe_model = new UniverseListModel(std::move(rows), this);
    connect(_universe_model, &UniverseListModel::conflictsChanged, this, &NetworkPageBridge::hasConflictsChanged);
    // Taken before any edit, with defaults already filled in. A section without control_universe
    // gives 0 here and again in save(), so the two payloads match and the added key is not seen as
    // a change.
    _opened = _payload();
    _nic_fetcher = new InterfaceListFetcher(this, std::move(source));
    connect(_nic_fetcher, &InterfaceListFetcher::fetched, this, &NetworkPageBridge::_on_nics_fetched);
    _start_nic_fetch();
}

// The fetcher, a child, waits its bounded time for a running listing or leaves it orphaned.
NetworkPageBridge::~NetworkPageBridge() = default;

QVariant NetworkPageBridge::allowedAttrs() const
{
    QStringList out;
    for (const std::string& a : _allowed_attrs)
        out << QString::fromStdString(a);
    return out;
}

QVariant NetworkPageBridge::universeModel() const
{
    return QVariant::fromValue(static_cast<QObject*>(_universe_model));
}
bool NetworkPageBridge::hasConflicts() const { return _universe_model->has_conflicts(); }
QString NetworkPageBridge::conflictMessage() const { return _universe_model->conflict_message(); }
bool NetworkPageBridge::fetching() const { return _nic_fetcher->running(); }

// start() returns false while a fetch is running, so repeated refreshes share that fetch's result.
void NetworkPageBridge::_start_nic_fetch() { _nic_fetcher->start(); }

void NetworkPageBridge::refreshNics() { _start_nic_fetch(); }

void NetworkPageBridge::_on_nics_fetched(const std::vector<dmx::NicInfo>& nics, const QString& error)
{
    // A failed listing proves nothing about the interfaces: the page keeps its list.
    if (!error.isEmpty())
        return;
    _nic_choice.relist(nics);
    emit _nicListChanged();
    // The same address may sit at another index in the new list, so the selection is announced
    // even if the choice is unchanged.
    emit _selectedNicChanged();
}

json::Value NetworkPageBridge::_payload() const
{
    const dmx::NicInfo nic = _nic_choice.chosen();
    json::Value universes = json::Value::array();
    for (const dmx::UniverseRow& r : _universe_model->to_list())
        universes.push_back(r.to_dict());
    json::Value show = json::Value::object();
    show["mode"] = _show_mode;
    show["allowed_attrs"] = json::Value::array();
    for (const std::string& a : _allowed_attrs)
        show["allowed_attrs"].push_back(a);
    // Starting from a copy of the section keeps the keys this page does not edit.
    json::Value payload = _section;
    payload["nic_name"] = nic.name;
    payload["bind_ip"] = nic.ip;
    payload["control_protocol"] = _control_protocol;
    // With no protocol the universe is saved as 0, but the member keeps its number: clearing the
    // protocol and then choosing "artnet" again brings back universe 5.
    payload["control_universe"] = _control_protocol.empty() ? 0 : _control_universe;
    payload["universes"] = std::move(universes);
    payload["show_mode"] = std::move(show);
    return payload;
}

void NetworkPageBridge::save()
{
    if (_universe_model->has_conflicts()) {
        logger().warning("NetworkBridge.save: blocked \u2014 universe conflicts must be resolved first");
        return;
    }
    // A page saved as it was opened hands its section back as it came, so visiting the settings
    // is no change to the project.
    json::Value payload = _payload();
    emit saved(json::equal(payload, _opened) ? _section : payload);
}

void NetworkPageBridge::cancel() { emit cancelled(); }

void NetworkPageBridge::selectNic(int index)
{
    if (_nic_choice.select(index))
        emit _selectedNicChanged();
}

void NetworkPageBridge::setControlProtocol(const QString& proto)
{
    const std::string p = normalised(proto);
    // An empty name is accepted and means no control protocol.
    if (p != "" && p != "artnet" && p != "sacn") {
        logger().warning("NetworkBridge.setControlProtocol: unknown proto %r", p);
        return;
    }
    if (p == _control_protocol)
        return;
    _control_protocol = p;
    emit _controlProtocolChanged();
    // sACN numbers universes from 1 while Art-Net allows 0, so a 0 carried over is raised to 1.
    // The protocol is already set and announced by then.
    if (p == "sacn" && _control_universe < 1) {
        _control_universe = 1;
        emit _controlUniverseChanged();
    }
}

void NetworkPageBridge::setControlUniverse(int universe)
{
    if (universe == _control_universe)
        return;
    _control_universe = universe;
    emit _controlUniverseChanged();
}

void NetworkPageBridge::setShowMode(const QString& mode)
{
    const std::string m = normalised(mode);
    if (m != "standalone" && m != "merge") {
        logger().warning("NetworkBridge.setShowMode: unknown mode %r", m);
        return;
    }
    if (m == _show_mode)
        return;
    _show_mode = m;
    emit _showModeChanged();
}

void NetworkPageBridge::setAttrEnabled(const QString& attr, bool enabled)
{
    const std::string a = normalised(attr);
    if (!is_show_mode_attr(a))
        return;
    // Going through a set, enabling an attribute twice adds no duplicate and disabling an absent
    // one does nothing.
    std::set<std::string> allowed(_allowed_attrs.begin(), _allowed_attrs.end());
    if (enabled)
        allowed.insert(a);
    else
        allowed.erase(a);
    _allowed_attrs = in_standard_order(allowed);
    // allowedAttrs shares this notify signal with showMode, so it is also what refreshes the
    // attribute list.
    emit _showModeChanged();
}

void NetworkPageBridge::selectAllAttrs()
{
    _allowed_attrs.assign(dmx::SHOW_MODE_STANDARD_ATTRS.begin(), dmx::SHOW_MODE_STANDARD_ATTRS.end());
    emit _showModeChanged();
}

void NetworkPageBridge::deselectAllAttrs()
{
    _allowed_attrs.clear();
    emit _showModeChanged();
}

void NetworkPageBridge::_switch_row_protocol(int row, const std::string& proto)
{
    if (proto == "sacn") {
        const auto& rows = _universe_model->to_list();
        // Read before the update below, and 0 for a row that does not exist. The clamp then turns
        // a universe of 0, valid in Art-Net, into SACN_UNI_MIN.
        const std::int64_t current =
            row >= 0 && row < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(row)].protocol_universe : 0;
        // One update carries all four fields, so the row does not pass through a state with the
        // new protocol and the old mode.
        _universe_model->update_row(row, json::Value{{"protocol", "sacn"},
                                                     {"mode", "multicast"},
                                                     {"destination_ip", ""},
                                                     {"protocol_universe",
                                                      std::clamp<std::int64_t>(current, SACN_UNI_MIN, SACN_UNI_MAX)}});
    } else {
        _universe_model->update_row(row,
                                    json::Value{{"protocol", "artnet"}, {"mode", "broadcast"}, {"destination_ip", ""}});
    }
}

// One field of one row as the page enters it: the universe numbers are held to the row protocol's
// range and the amount to at most MAX_ROW_AMOUNT universes that stay inside it, so no entry can
// make the table map an unbounded span.
void NetworkPageBridge::_apply_row_fields(int row, const std::string& field, const QVariant& value)
{
    json::Value v = variant_to_json(value);
    const auto& rows = _universe_model->to_list();
    if ((field == "amount" || field == "protocol_universe") && row >= 0 && row < static_cast<int>(rows.size())) {
        const auto n = loose::to_int(v);
        if (!n)
            throw DataError("Universe field " + field + " is not a whole number: " + loose::repr(v));
        const dmx::UniverseRow& r = rows[static_cast<std::size_t>(row)];
        std::int64_t low = 0, high = std::numeric_limits<std::int64_t>::max();
        const bool ranged = protocol_universe_range(r.protocol, low, high);
        if (field == "protocol_universe") {
            v = ranged ? std::clamp(*n, low, high) : *n;
        } else {
            std::int64_t most = MAX_ROW_AMOUNT;
            // The +1 counts the first universe too: in a range ending at 100, a row starting at 98
            // can hold 100 - 98 + 1 = 3, so an amount of 10 becomes 3 if MAX_ROW_AMOUNT allows it.
            // A start above the range is excluded because the result would fall below 1, and
            // std::clamp needs a lower bound that does not exceed the upper one.
            if (ranged && r.protocol_universe >= low && r.protocol_universe <= high)
                most = std::min(most, high - r.protocol_universe + 1);
            v = std::clamp<std::int64_t>(*n, 1, most);
        }
    }
    json::Value fields = json::Value::object();
    fields[field] = std::move(v);
    _universe_model->update_row(row, fields);
}

void NetworkPageBridge::setUniverseField(int row_index, const QString& field, const QVariant& value)
{
    // Qt does not support exceptions leaving a slot, so a refused entry, such as text in a number
    // field, ends here as a log warning.
    try {
        const std::string f = field.toStdString();
        if (f == "protocol")
            _switch_row_protocol(row_index, normalised(value.toString()));
        else
            _apply_row_fields(row_index, f, value);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NetworkBridge.setUniverseField failed");
    }
}

void NetworkPageBridge::setUniverseFieldMulti(const QVariantList& indices, const QString& field, const QVariant& value)
{
    try {
        const std::vector<int> rows = page_row_numbers(indices);
        if (rows.empty())
            return;
        const std::string f = field.toStdString();
        if (f == "protocol") {
            const std::string proto = normalised(value.toString());
            for (const int r : rows)
                _switch_row_protocol(r, proto);
            return;
        }
        // Modes belong to a protocol: a switch gives sACN rows "multicast" and Art-Net rows
        // "broadcast". One mode for a mixed selection is therefore refused for the whole
        // selection, not row by row; row numbers outside the table do not count.
        if (f == "mode") {
            std::set<std::string> protocols;
            const auto& table = _universe_model->to_list();
            for (const int r : rows)
                if (r >= 0 && r < static_cast<int>(table.size()))
                    protocols.insert(table[static_cast<std::size_t>(r)].protocol);
            if (protocols.size() > 1)
                return;
        }
        // Limits are worked out per row, so one amount entered for several rows can end up smaller
        // in a row that starts nearer the end of its range.
        for (const int r : rows)
            _apply_row_fields(r, f, value);
    } catch (...) {
        logger().log_error(log::Level::Warning, std::current_exception(), "NetworkBridge.setUniverseFieldMulti failed");
    }
}

void NetworkPageBridge::addUniverse() { _universe_model->add_row(dmx::UniverseRow{}); }

void NetworkPageBridge::removeUniverse(int index) { _universe_model->remove_row(index); }

}  // namespace bl
