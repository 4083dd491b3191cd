#pragma once

// The network settings page: interface choice, the DMX control input, show mode and its allowed
// attributes, and the universe-mapping table, edited on a copy of the project's network section
// (with its show_mode entry) and handed back whole by save(). The interface list comes from the
// shared cache at once and is refreshed in the background. GUI thread only.

#include "dmx/nic/nic_info.h"
#include "ui/settings/interface_choice.h"
#include "ui/shell/settings_page_ports.h"

#include <QStringList>
#include <QVariant>

#include <memory>
#include <string>
#include <vector>

namespace bl {

class InterfaceListFetcher;
class UniverseListModel;

class NetworkPageBridge final : public NetworkBridge {
    Q_OBJECT
    Q_PROPERTY(QVariant nicNames READ nicNames NOTIFY _nicListChanged)
    Q_PROPERTY(int selectedNicIndex READ selectedNicIndex NOTIFY _selectedNicChanged)
    Q_PROPERTY(QString controlProtocol READ controlProtocol NOTIFY _controlProtocolChanged)
    Q_PROPERTY(int controlUniverse READ controlUniverse NOTIFY _controlUniverseChanged)
    Q_PROPERTY(QString showMode READ showMode NOTIFY _showModeChanged)
    Q_PROPERTY(QVariant allowedAttrs READ allowedAttrs NOTIFY _showModeChanged)
    Q_PROPERTY(QVariant universeModel READ universeModel CONSTANT)
    Q_PROPERTY(bool canSave READ canSave NOTIFY _canSaveChanged)
    Q_PROPERTY(bool hasConflicts READ hasConflicts NOTIFY hasConflictsChanged)
    Q_PROPERTY(QString conflictMessage READ conflictMessage NOTIFY hasConflictsChanged)
public:
    // Throws DataError for a section it cannot read (a row that is not a map, a number that is
    // not one); nothing is started then. `source`: where background refreshes list the interfaces.
    explicit NetworkPageBridge(const json::Value& section, QObject* parent = nullptr,
                               std::shared_ptr<dmx::InterfaceSource> source = dmx::host_interface_source());
    ~NetworkPageBridge() override;

    QVariant nicNames() const { return _nic_choice.names(); }
    int selectedNicIndex() const { return _nic_choice.selected_index(); }
    QString controlProtocol() const { return QString::fromStdString(_control_protocol); }
    int controlUniverse() const { return static_cast<int>(_control_universe); }
    QString showMode() const { return QString::fromStdString(_show_mode); }
    QVariant allowedAttrs() const;
    QVariant universeModel() const;
    bool canSave() const { return true; }
    bool hasConflicts() const;
    QString conflictMessage() const;

    UniverseListModel* universe_model() const { return _universe_model; }
    const std::vector<dmx::NicInfo>& nics() const { return _nic_choice.listed(); }
    bool fetching() const;

public slots:
    void refreshNics();
    void save() override;
    void cancel() override;

    void selectNic(int index);
    void setControlProtocol(const QString& proto);
    void setControlUniverse(int universe);
    void setShowMode(const QString& mode);
    void setAttrEnabled(const QString& attr, bool enabled);
    void selectAllAttrs();
    void deselectAllAttrs();
    void setUniverseField(int row_index, const QString& field, const QVariant& value);
    void setUniverseFieldMulti(const QVariantList& indices, const QString& field, const QVariant& value);
    void addUniverse();
    void removeUniverse(int index);

signals:
    void _nicListChanged();
    void _selectedNicChanged();
    void _showModeChanged();
    void _controlProtocolChanged();
    void _controlUniverseChanged();
    void _canSaveChanged();
    void hasConflictsChanged();

private:
    // The section save() hands back: the given one with the page's keys set from the page.
    json::Value _payload() const;
    void _on_nics_fetched(const std::vector<dmx::NicInfo>& nics, const QString& error);
    void _start_nic_fetch();
    void _apply_row_fields(int row, const std::string& field, const QVariant& value);
    void _switch_row_protocol(int row, const std::string& proto);

    json::Value _section;
    json::Value _opened;  // what save() would hand back right after opening
    UniverseListModel* _universe_model = nullptr;
    InterfaceChoice _nic_choice;
    InterfaceListFetcher* _nic_fetcher = nullptr;
    std::string _control_protocol;
    std::int64_t _control_universe = 0;
    std::string _show_mode = "standalone";
    std::vector<std::string> _allowed_attrs;
};

}  // namespace bl
