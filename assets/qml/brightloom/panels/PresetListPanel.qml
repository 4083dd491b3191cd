import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The presets in their numbered order. Type a name and Store keeps which fixture follows which
// tracker; a double-click (or Go) recalls a preset with the cross-fade; Update stores the current
// assignments into the selected preset; Rename and Delete ask first; the grip on the left of a
// row drags it to another place. Esc cancels a drag in progress.
Item {
    id: panel
    objectName: "presetListPanel"

    property var bridge: homePresetsBridge
    // Bumped on every change of the rows, so the selected row is looked up again.
    property int revision: 0
    readonly property int selectedRow: {
        panel.revision
        return panel.bridge.rowForName(panel.bridge.selectedName)
    }
    readonly property int rowHeight: BLTheme.control + 4
    // The row being dragged by its grip and the row it would go to.
    property int dragFrom: -1
    property int dragTo: -1

    implicitWidth: 240
    implicitHeight: 240

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        elide: Text.ElideRight
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    Connections {
        target: panel.bridge.presetModel
        function onModelReset() { panel.revision++ }
        function onRowsMoved() { panel.revision++ }
        function onRowsRemoved() { panel.revision++ }
        function onDataChanged() { panel.revision++ }
    }
    Connections {
        target: panel.bridge
        // The selection follows its preset to the new name.
        function onPresetRenamed(oldName, newName) {
            if (oldName === panel.bridge.selectedName)
                panel.bridge.setSelectedName(newName)
        }
    }

    Keys.onEscapePressed: { panel.dragFrom = -1; panel.dragTo = -1 }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TextField {
                id: nameField
                objectName: "presetNameField"
                Layout.fillWidth: true
                Layout.minimumWidth: 80
                implicitWidth: 120
                implicitHeight: BLTheme.control + 4
                placeholderText: "New preset name"
                placeholderTextColor: BLTheme.muted
                text: panel.bridge.draftName
                color: BLTheme.text
                font.family: uiTypography.familyUI
                background: Rectangle {
                    color: BLTheme.raised
                    radius: 4
                    border.color: nameField.activeFocus ? BLTheme.accent : BLTheme.border
                }
                onTextEdited: panel.bridge.setDraftName(text)
                onAccepted: panel.bridge.addPreset()
            }
            BLButton {
                objectName: "storePresetButton"
                text: "Store"
                tone: "accent"
                enabled: panel.bridge.draftName.trim() !== ""
                onClicked: panel.bridge.addPreset()
            }
        }

        ListView {
            id: list
            objectName: "presetList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            interactive: panel.dragFrom < 0
            model: panel.bridge.presetModel
            delegate: Rectangle {
                id: row
                required property int index
                required property string presetId
                required property string name
                objectName: "presetRow_" + index
                width: list.width
                height: panel.rowHeight
                color: index === panel.selectedRow ? BLTheme.raised : "transparent"
                border.width: index === panel.dragTo && panel.dragFrom >= 0 && panel.dragTo !== panel.dragFrom ? 1 : 0
                border.color: BLTheme.accent

                Text {
                    id: grip
                    objectName: "presetGrip_" + row.index
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: BLTheme.control
                    horizontalAlignment: Text.AlignHCenter
                    text: "≡"
                    textFormat: Text.PlainText
                    color: BLTheme.muted
                    font.pixelSize: 16
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                        preventStealing: true
                        onPressed: {
                            panel.dragFrom = row.index
                            panel.dragTo = row.index
                            panel.forceActiveFocus()
                        }
                        onPositionChanged: (mouse) => {
                            if (panel.dragFrom < 0)
                                return
                            const at = mapToItem(list.contentItem, mouse.x, mouse.y)
                            panel.dragTo = Math.max(0, Math.min(list.count - 1, Math.floor(at.y / panel.rowHeight)))
                        }
                        onReleased: {
                            const from = panel.dragFrom
                            const to = panel.dragTo
                            panel.dragFrom = -1
                            panel.dragTo = -1
                            if (from >= 0 && to >= 0 && from !== to)
                                Qt.callLater(function() { panel.bridge.movePresetRow(from, to) })
                        }
                        onCanceled: { panel.dragFrom = -1; panel.dragTo = -1 }
                    }
                }
                Text {
                    id: number
                    anchors.left: grip.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    horizontalAlignment: Text.AlignRight
                    text: String(row.index + 1)
                    textFormat: Text.PlainText
                    color: BLTheme.muted
                    font.family: uiTypography.familyMono
                    font.pixelSize: 12
                }
                Label {
                    anchors.left: number.right
                    anchors.leftMargin: 10
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.name
                }
                MouseArea {
                    anchors.fill: parent
                    anchors.leftMargin: grip.width
                    onClicked: panel.bridge.setSelectedName(row.name)
                    onDoubleClicked: panel.bridge.applyPresetRow(row.index)
                }
            }
            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "No presets stored."
                color: BLTheme.muted
                font.pixelSize: 12
            }
        }

        // Wraps onto a second line in a narrow column.
        Flow {
            Layout.fillWidth: true
            spacing: 4
            BLButton {
                objectName: "recallPresetButton"
                text: "Go"
                tone: "accent"
                enabled: panel.selectedRow >= 0
                onClicked: panel.bridge.applyPresetRow(panel.selectedRow)
            }
            BLButton {
                objectName: "updatePresetButton"
                text: "Update"
                enabled: panel.selectedRow >= 0
                onClicked: panel.bridge.updatePreset(panel.selectedRow)
            }
            BLButton {
                objectName: "renamePresetButton"
                text: "Rename"
                enabled: panel.selectedRow >= 0
                onClicked: panel.bridge.renamePreset(panel.selectedRow)
            }
            BLButton {
                objectName: "deletePresetButton"
                text: "Delete"
                tone: "danger"
                enabled: panel.selectedRow >= 0
                onClicked: panel.bridge.deletePreset(panel.selectedRow)
            }
        }
    }

    CanvasPrompts {
        anchors.fill: parent
        bridge: panel.bridge
    }
}
