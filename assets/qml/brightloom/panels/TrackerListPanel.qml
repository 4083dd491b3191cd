import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The tracker list (homeTrackersBridge): a name field with Add, then one row per tracker in tracker
// order with its number, colour (click to choose), name (double-click to rename), show or hide,
// rename and delete. Rows are reordered by dragging their handle; Esc cancels a drag. Ctrl-click
// selects several rows, Delete removes the selection after asking. The bridge's questions are shown
// here and answered back.
Rectangle {
    id: panel
    objectName: "trackerListPanel"
    color: BLTheme.panel

    property var bridge: typeof homeTrackersBridge !== "undefined" ? homeTrackersBridge : null
    // Rows picked for a multiple delete; cleared whenever the rows change.
    property var selectedRows: []

    implicitWidth: 240
    implicitHeight: 320

    function toggleSelected(row, extend) {
        if (!extend) {
            selectedRows = [row]
            return
        }
        const at = selectedRows.indexOf(row)
        const next = selectedRows.slice()
        if (at >= 0)
            next.splice(at, 1)
        else
            next.push(row)
        selectedRows = next
    }

    function deleteSelection() {
        if (!bridge || selectedRows.length === 0)
            return
        if (selectedRows.length === 1)
            bridge.deleteTracker(selectedRows[0])
        else
            bridge.deleteTrackerRows(selectedRows)
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }

    // A square row button with a symbol; its name shows as a tool tip.
    component RowButton: BLButton {
        property string hint
        tone: "quiet"
        leftPadding: 0
        rightPadding: 0
        implicitWidth: BLTheme.control
        ToolTip.visible: hovered
        ToolTip.text: hint
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            TextField {
                id: nameField
                objectName: "trackerNameField"
                Layout.fillWidth: true
                implicitHeight: BLTheme.control + 4
                placeholderText: "New tracker name"
                placeholderTextColor: BLTheme.muted
                color: BLTheme.text
                font.family: uiTypography.familyUI
                background: Rectangle {
                    color: BLTheme.raised
                    radius: 4
                    border.width: 1
                    border.color: nameField.activeFocus ? BLTheme.accent : BLTheme.border
                }
                text: panel.bridge ? panel.bridge.draftName : ""
                onTextEdited: if (panel.bridge) panel.bridge.setDraftName(text)
                onAccepted: if (panel.bridge) panel.bridge.addTracker()
            }
            BLButton {
                objectName: "trackerAddButton"
                text: "Add"
                tone: "accent"
                enabled: panel.bridge !== null && nameField.text.trim().length > 0
                onClicked: panel.bridge.addTracker()
            }
        }

        ListView {
            id: list
            objectName: "trackerListView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: panel.bridge ? panel.bridge.trackerModel : null
            focus: true
            keyNavigationEnabled: false

            // The row being dragged and the row it would land on; -1 when no drag runs.
            property int dragFrom: -1
            property int dragTo: -1

            function cancelDrag() {
                dragFrom = -1
                dragTo = -1
            }

            Keys.onEscapePressed: cancelDrag()
            Keys.onDeletePressed: panel.deleteSelection()

            Connections {
                target: list.model
                ignoreUnknownSignals: true
                function onModelReset() { panel.selectedRows = []; list.cancelDrag() }
                function onRowsInserted() { panel.selectedRows = [] }
                function onRowsRemoved() { panel.selectedRows = []; list.cancelDrag() }
                function onRowsMoved() { panel.selectedRows = [] }
            }

            delegate: Rectangle {
                id: row
                required property int index
                required property var model

                width: ListView.view.width
                height: BLTheme.control + 4
                radius: 4
                readonly property bool selected: panel.selectedRows.indexOf(index) >= 0
                readonly property bool dropTarget: list.dragFrom >= 0 && list.dragTo === index && list.dragTo !== list.dragFrom
                color: selected ? Qt.rgba(BLTheme.accent.r, BLTheme.accent.g, BLTheme.accent.b, 0.25) : "transparent"
                border.width: dropTarget ? 2 : 0
                border.color: BLTheme.accent
                opacity: list.dragFrom === index ? 0.5 : 1.0

                MouseArea {
                    anchors.fill: parent
                    onClicked: (mouse) => {
                        list.forceActiveFocus()
                        panel.toggleSelected(row.index, (mouse.modifiers & Qt.ControlModifier) !== 0)
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 2

                    // The drag handle: press, move over another row, release there.
                    Item {
                        objectName: "trackerDragHandle_" + row.index
                        Layout.preferredWidth: BLTheme.control
                        Layout.fillHeight: true
                        Column {
                            anchors.centerIn: parent
                            spacing: 3
                            Repeater {
                                model: 3
                                Rectangle { width: 10; height: 2; radius: 1; color: BLTheme.muted }
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: list.dragFrom >= 0 ? Qt.ClosedHandCursor : Qt.OpenHandCursor
                            preventStealing: true
                            onPressed: {
                                list.forceActiveFocus()
                                list.dragFrom = row.index
                                list.dragTo = row.index
                            }
                            onPositionChanged: (mouse) => {
                                if (list.dragFrom < 0)
                                    return
                                const p = mapToItem(list.contentItem, mouse.x, mouse.y)
                                let at = list.indexAt(4, p.y)
                                if (at < 0)
                                    at = p.y < 0 ? 0 : list.count - 1
                                list.dragTo = at
                            }
                            onReleased: {
                                const from = list.dragFrom
                                const to = list.dragTo
                                list.cancelDrag()
                                if (from >= 0 && to >= 0 && from !== to)
                                    panel.bridge.moveTrackerRow(from, to)
                            }
                            onCanceled: list.cancelDrag()
                        }
                    }

                    Label {
                        objectName: "trackerNumber_" + row.index
                        Layout.preferredWidth: 20
                        text: String(row.index + 1)
                        font.family: uiTypography.familyMono
                        color: BLTheme.muted
                        horizontalAlignment: Text.AlignRight
                    }

                    Rectangle {
                        objectName: "trackerColor_" + row.index
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        radius: 8
                        color: Qt.rgba(row.model.r / 255, row.model.g / 255, row.model.b / 255, 1)
                        border.width: 1
                        border.color: BLTheme.border
                        MouseArea {
                            anchors.fill: parent
                            anchors.margins: -6
                            cursorShape: Qt.PointingHandCursor
                            onClicked: panel.bridge.pickColor(row.index)
                        }
                    }

                    Label {
                        objectName: "trackerName_" + row.index
                        Layout.fillWidth: true
                        text: row.model.name
                        elide: Text.ElideRight
                        opacity: row.model.visible ? 1.0 : 0.5
                        MouseArea {
                            anchors.fill: parent
                            onClicked: (mouse) => {
                                list.forceActiveFocus()
                                panel.toggleSelected(row.index, (mouse.modifiers & Qt.ControlModifier) !== 0)
                            }
                            onDoubleClicked: panel.bridge.renameTracker(row.index)
                        }
                    }

                    RowButton {
                        objectName: "trackerVisible_" + row.index
                        // A filled dot while the tracker is shown on the canvas.
                        text: row.model.visible ? "\u25cf" : "\u25cb"
                        hint: row.model.visible ? "Hide" : "Show"
                        onClicked: panel.bridge.setTrackerVisible(row.index, !row.model.visible)
                    }
                    RowButton {
                        objectName: "trackerRename_" + row.index
                        text: "\u270e"
                        hint: "Rename"
                        onClicked: panel.bridge.renameTracker(row.index)
                    }
                    RowButton {
                        objectName: "trackerDelete_" + row.index
                        text: "\u2715"
                        hint: "Delete"
                        onClicked: panel.bridge.deleteTracker(row.index)
                    }
                }
            }

            Label {
                anchors.centerIn: parent
                visible: list.count === 0
                text: "No trackers"
                color: BLTheme.muted
                font.pixelSize: 12
            }
        }
    }

    CanvasPrompts {
        objectName: "trackerPrompts"
        bridge: panel.bridge
    }
}
