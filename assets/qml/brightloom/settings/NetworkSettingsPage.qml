import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The network settings page (its bridge set by the setup view): the interface DMX is bound to, the
// DMX control input, show mode with the attributes it lets the console drive, and the universe-mapping
// table, whose conflicting rows are marked and whose first conflicts are spelled out below it. The
// page only shows the bridge and calls its slots; Save and Cancel are the setup view's.
Item {
    id: page
    objectName: "networkSettingsPage"

    property var bridge: null
    readonly property bool ready: bridge !== null
    readonly property var attrs: ["intensity", "pan", "tilt", "zoom", "iris", "focus"]
    // Rows ticked for the edits of several rows at once.
    property var selectedRows: []

    function toggleRow(row, on) {
        const rest = selectedRows.filter(r => r !== row)
        selectedRows = on ? rest.concat([row]) : rest
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    component Number: SpinBox {
        editable: true
        font.family: uiTypography.familyMono
        implicitHeight: BLTheme.control
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "Interface" }
            RowLayout {
                Layout.fillWidth: true
                ComboBox {
                    objectName: "networkInterface"
                    Layout.fillWidth: true
                    enabled: page.ready
                    model: page.ready ? page.bridge.nicNames : []
                    currentIndex: page.ready ? page.bridge.selectedNicIndex : -1
                    displayText: currentIndex < 0 ? "No interface" : currentText
                    onActivated: index => page.bridge.selectNic(index)
                }
                BLButton {
                    objectName: "networkNoInterface"
                    text: "None"
                    tone: "quiet"
                    enabled: page.ready && page.bridge.selectedNicIndex >= 0
                    onClicked: page.bridge.selectNic(-1)
                }
                BLButton {
                    objectName: "networkRefresh"
                    text: "Refresh"
                    tone: "quiet"
                    enabled: page.ready
                    onClicked: page.bridge.refreshNics()
                }
            }

            Label { text: "Control input" }
            RowLayout {
                ComboBox {
                    objectName: "controlProtocol"
                    enabled: page.ready
                    textRole: "label"
                    valueRole: "key"
                    model: [{ key: "", label: "Off" }, { key: "artnet", label: "Art-Net" }, { key: "sacn", label: "sACN" }]
                    currentIndex: page.ready ? Math.max(0, indexOfValue(page.bridge.controlProtocol)) : 0
                    onActivated: page.bridge.setControlProtocol(currentValue)
                }
                Label { text: "Universe" }
                Number {
                    objectName: "controlUniverse"
                    from: 0
                    to: 63999
                    enabled: page.ready && page.bridge.controlProtocol !== ""
                    value: page.ready ? page.bridge.controlUniverse : 0
                    onValueModified: page.bridge.setControlUniverse(value)
                }
            }

            Label { text: "Show mode" }
            ComboBox {
                objectName: "showModeBox"
                enabled: page.ready
                textRole: "label"
                valueRole: "key"
                model: [{ key: "standalone", label: "Standalone" }, { key: "merge", label: "Merge with console" }]
                currentIndex: page.ready ? Math.max(0, indexOfValue(page.bridge.showMode)) : 0
                onActivated: page.bridge.setShowMode(currentValue)
            }

            Label { text: "Console may drive" }
            Flow {
                Layout.fillWidth: true
                spacing: 6
                Repeater {
                    model: page.attrs
                    CheckBox {
                        required property string modelData
                        objectName: "attr_" + modelData
                        text: modelData
                        enabled: page.ready
                        checked: page.ready && page.bridge.allowedAttrs.indexOf(modelData) >= 0
                        onToggled: page.bridge.setAttrEnabled(modelData, checked)
                    }
                }
                BLButton {
                    objectName: "attrsAll"
                    text: "All"
                    tone: "quiet"
                    enabled: page.ready
                    onClicked: page.bridge.selectAllAttrs()
                }
                BLButton {
                    objectName: "attrsNone"
                    text: "None"
                    tone: "quiet"
                    enabled: page.ready
                    onClicked: page.bridge.deselectAllAttrs()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: BLTheme.border }

        RowLayout {
            Layout.fillWidth: true
            Label { text: "Universe mapping"; Layout.fillWidth: true; font.weight: Font.DemiBold }
            BLButton {
                objectName: "universeEnableSelected"
                text: "Enable selected"
                tone: "quiet"
                enabled: page.ready && page.selectedRows.length > 0
                onClicked: page.bridge.setUniverseFieldMulti(page.selectedRows, "enabled", true)
            }
            BLButton {
                objectName: "universeDisableSelected"
                text: "Disable selected"
                tone: "quiet"
                enabled: page.ready && page.selectedRows.length > 0
                onClicked: page.bridge.setUniverseFieldMulti(page.selectedRows, "enabled", false)
            }
            BLButton {
                objectName: "universeAdd"
                text: "Add universe"
                enabled: page.ready
                onClicked: page.bridge.addUniverse()
            }
        }

        ListView {
            id: table
            objectName: "universeTable"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            clip: true
            spacing: 4
            model: page.ready ? page.bridge.universeModel : null
            onCountChanged: page.selectedRows = page.selectedRows.filter(r => r < count)

            delegate: Rectangle {
                id: row
                required property int index
                required property string name
                required property bool enabled
                required property string direction
                required property string protocol
                required property string mode
                required property string destination_ip
                required property var local_universe
                required property var amount
                required property var protocol_universe
                required property var priority
                required property bool hasConflict

                width: ListView.view.width
                height: rowFlow.implicitHeight + 8
                color: BLTheme.raised
                border.width: 1
                border.color: hasConflict ? BLTheme.warning : BLTheme.border
                objectName: "universeRow_" + index

                // The row wraps where the page is narrower than its fields, so none is cut off.
                Flow {
                    id: rowFlow
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 4
                    spacing: 6

                    CheckBox {
                        objectName: "universeSelect_" + row.index
                        checked: page.selectedRows.indexOf(row.index) >= 0
                        onToggled: page.toggleRow(row.index, checked)
                    }
                    CheckBox {
                        objectName: "universeEnabled_" + row.index
                        text: "On"
                        checked: row.enabled
                        onToggled: page.bridge.setUniverseField(row.index, "enabled", checked)
                    }
                    TextField {
                        objectName: "universeName_" + row.index
                        width: 110
                        text: row.name
                        onEditingFinished: if (text !== row.name) page.bridge.setUniverseField(row.index, "name", text)
                    }
                    ComboBox {
                        objectName: "universeDirection_" + row.index
                        textRole: "label"
                        valueRole: "key"
                        model: [{ key: "out", label: "Out" }, { key: "in", label: "In" }]
                        currentIndex: Math.max(0, model.findIndex(m => m.key === row.direction))
                        onActivated: page.bridge.setUniverseField(row.index, "direction", currentValue)
                    }
                    ComboBox {
                        objectName: "universeProtocol_" + row.index
                        textRole: "label"
                        valueRole: "key"
                        model: [{ key: "artnet", label: "Art-Net" }, { key: "sacn", label: "sACN" }]
                        currentIndex: Math.max(0, model.findIndex(m => m.key === row.protocol))
                        onActivated: page.bridge.setUniverseField(row.index, "protocol", currentValue)
                    }
                    ComboBox {
                        objectName: "universeMode_" + row.index
                        model: row.protocol === "sacn" ? ["multicast", "unicast"] : ["broadcast", "unicast"]
                        currentIndex: Math.max(0, model.indexOf(row.mode))
                        onActivated: page.bridge.setUniverseField(row.index, "mode", currentText)
                    }
                    TextField {
                        objectName: "universeDestination_" + row.index
                        width: 120
                        visible: row.mode === "unicast"
                        placeholderText: "Destination IP"
                        font.family: uiTypography.familyMono
                        text: row.destination_ip
                        onEditingFinished: if (text !== row.destination_ip) page.bridge.setUniverseField(row.index, "destination_ip", text)
                    }
                    // Each number keeps its label beside it when the row wraps.
                    Row {
                        spacing: 6
                        Label { text: "Local"; height: parent.height }
                        Number {
                            objectName: "universeLocal_" + row.index
                            from: 1
                            to: 65535
                            value: row.local_universe
                            onValueModified: {
                                page.bridge.setUniverseField(row.index, "local_universe", value)
                                value = Qt.binding(() => row.local_universe)
                            }
                        }
                    }
                    Row {
                        spacing: 6
                        Label { text: "Amount"; height: parent.height }
                        Number {
                            objectName: "universeAmount_" + row.index
                            from: 1
                            to: 512
                            value: row.amount
                            onValueModified: {
                                page.bridge.setUniverseField(row.index, "amount", value)
                                value = Qt.binding(() => row.amount)
                            }
                        }
                    }
                    Row {
                        spacing: 6
                        Label { text: row.protocol === "sacn" ? "sACN" : "Art-Net"; height: parent.height }
                        Number {
                            objectName: "universeProtocolUniverse_" + row.index
                            from: row.protocol === "sacn" ? 1 : 0
                            to: row.protocol === "sacn" ? 63999 : 32767
                            value: row.protocol_universe
                            onValueModified: {
                                page.bridge.setUniverseField(row.index, "protocol_universe", value)
                                value = Qt.binding(() => row.protocol_universe)
                            }
                        }
                    }
                    Row {
                        spacing: 6
                        visible: row.protocol === "sacn"
                        Label { text: "Priority"; height: parent.height }
                        Number {
                            objectName: "universePriority_" + row.index
                            from: 0
                            to: 200
                            value: row.priority
                            onValueModified: {
                                page.bridge.setUniverseField(row.index, "priority", value)
                                value = Qt.binding(() => row.priority)
                            }
                        }
                    }
                    BLButton {
                        objectName: "universeRemove_" + row.index
                        text: "Remove"
                        tone: "quiet"
                        onClicked: page.bridge.removeUniverse(row.index)
                    }
                }
            }
        }

        Text {
            objectName: "networkConflicts"
            Layout.fillWidth: true
            visible: page.ready && page.bridge.hasConflicts
            text: page.ready ? page.bridge.conflictMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BLTheme.warning
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
    }
}
