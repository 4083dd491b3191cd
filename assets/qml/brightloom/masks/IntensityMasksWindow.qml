import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import brightloom 1.0

// The intensity masks window. Context properties: intensityMasksBridge (maskModel, selectedIndex,
// the per-index reads and the editing slots, accept, reject), quickDialogHost (closeDirect,
// requestClose), dialogController, uiTypography. The mask list is on the left with Add and Remove;
// the selected mask's name, size, rotation and feather are edited on the right, each with a slider
// and a typed value. While the window is open the canvas shows the same masks, and dragging one
// there moves or reshapes it here. OK keeps the edits, Cancel and Esc drop them.
Window {
    id: root
    objectName: "intensityMasksWindow"
    title: "Intensity Masks"
    width: 620
    height: 440
    minimumWidth: 560
    minimumHeight: 400
    flags: Qt.Dialog
    visible: false
    color: BLTheme.background

    readonly property var bridge: intensityMasksBridge
    readonly property int selected: bridge.selectedIndex
    // Bumped on every row change (also the canvas's drags), so the editor reads the row again.
    property int revision: 0

    // The selected row's values, as the bridge holds them.
    readonly property real maskWidth: (revision, selected, bridge.widthForIndex(selected))
    readonly property real maskHeight: (revision, selected, bridge.heightForIndex(selected))
    readonly property real maskRotation: (revision, selected, bridge.rotationForIndex(selected))
    readonly property real maskFeather: (revision, selected, bridge.featherForIndex(selected))
    readonly property string maskName: (revision, selected, bridge.nameForIndex(selected))

    // The window's own close goes through the host (a Cancel); the host's close, one event later,
    // is let through: a close asked for inside this handler would be swallowed by it.
    onClosing: function (close) {
        if (!quickDialogHost.closeDirect) {
            close.accepted = false
            Qt.callLater(quickDialogHost.requestClose)
        }
    }

    Connections {
        target: root.bridge.maskModel
        function onDataChanged() { root.revision++ }
        function onModelReset() { root.revision++ }
        function onRowsInserted() { root.revision++ }
        function onRowsRemoved() { root.revision++ }
    }

    Shortcut {
        sequence: StandardKey.Cancel
        onActivated: root.bridge.reject()
    }

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }

    // One value of the selected mask: its name, a slider and a field for a typed number, in the
    // unit shown (per cent of the canvas, degrees).
    component ValueRow: RowLayout {
        id: valueRow
        property string label
        property string key
        property string unit
        property real value: 0
        property real from: 0
        property real to: 100
        property int decimals: 0
        signal edited(real value)
        Layout.fillWidth: true
        spacing: 8
        enabled: root.selected >= 0

        Label { text: valueRow.label; Layout.preferredWidth: 70; opacity: valueRow.enabled ? 1 : 0.45 }
        Slider {
            objectName: "mask" + valueRow.key + "Slider"
            Layout.fillWidth: true
            from: valueRow.from
            to: valueRow.to
            value: valueRow.value
            onMoved: valueRow.edited(value)
        }
        TextField {
            id: field
            objectName: "mask" + valueRow.key + "Field"
            Layout.preferredWidth: 64
            implicitHeight: BLTheme.control + 4
            horizontalAlignment: TextInput.AlignRight
            color: BLTheme.text
            font.family: uiTypography.familyMono
            selectByMouse: true
            validator: DoubleValidator { notation: DoubleValidator.StandardNotation }
            text: valueRow.value.toFixed(valueRow.decimals)
            background: Rectangle {
                color: BLTheme.raised
                radius: 4
                border.width: 1
                border.color: field.activeFocus ? BLTheme.accent : BLTheme.border
            }
            onEditingFinished: {
                const v = parseFloat(text)
                if (!isNaN(v))
                    valueRow.edited(v)
                text = Qt.binding(function () { return valueRow.value.toFixed(valueRow.decimals) })
            }
        }
        Label { text: valueRow.unit; color: BLTheme.muted; Layout.preferredWidth: 16 }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 14

            // The masks, in canvas drawing order.
            ColumnLayout {
                Layout.preferredWidth: 200
                Layout.fillHeight: true
                spacing: 6

                ListView {
                    id: list
                    objectName: "maskList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 2
                    model: root.bridge.maskModel
                    currentIndex: root.selected

                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property string name
                        objectName: "maskRow_" + index
                        width: ListView.view.width
                        height: BLTheme.control + 4
                        radius: 4
                        color: index === root.selected ? Qt.rgba(BLTheme.accent.r, BLTheme.accent.g, BLTheme.accent.b, 0.25)
                                                       : BLTheme.panel
                        Label {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 8
                            elide: Text.ElideRight
                            text: row.name.length > 0 ? row.name : "Mask " + (row.index + 1)
                            color: row.name.length > 0 ? BLTheme.text : BLTheme.muted
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: root.bridge.selectMask(row.index)
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    BLButton {
                        objectName: "masksAddButton"
                        text: "Add"
                        Layout.fillWidth: true
                        onClicked: root.bridge.addMask()
                    }
                    BLButton {
                        objectName: "masksRemoveButton"
                        text: "Remove"
                        tone: "danger"
                        Layout.fillWidth: true
                        enabled: root.selected >= 0
                        onClicked: root.bridge.removeMask(root.selected)
                    }
                }
            }

            // The selected mask.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8

                Label {
                    objectName: "maskEditorTitle"
                    Layout.fillWidth: true
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    text: root.selected < 0 ? "No mask selected"
                          : root.maskName.length > 0 ? root.maskName : "Mask " + (root.selected + 1)
                    color: root.selected < 0 ? BLTheme.muted : BLTheme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    enabled: root.selected >= 0
                    Label { text: "Name"; Layout.preferredWidth: 70 }
                    TextField {
                        id: nameField
                        objectName: "maskNameField"
                        Layout.fillWidth: true
                        implicitHeight: BLTheme.control + 4
                        color: BLTheme.text
                        font.family: uiTypography.familyUI
                        placeholderText: "Mask name"
                        placeholderTextColor: BLTheme.muted
                        text: root.maskName
                        background: Rectangle {
                            color: BLTheme.raised
                            radius: 4
                            border.width: 1
                            border.color: nameField.activeFocus ? BLTheme.accent : BLTheme.border
                        }
                        onEditingFinished: {
                            if (root.selected >= 0 && text !== root.maskName)
                                root.bridge.renameMask(root.selected, text)
                            text = Qt.binding(function () { return root.maskName })
                        }
                    }
                }
                ValueRow {
                    label: "Width"
                    key: "Width"
                    unit: "%"
                    from: 2
                    to: 100
                    value: root.maskWidth * 100
                    onEdited: (v) => root.bridge.setWidth(root.selected, v / 100)
                }
                ValueRow {
                    label: "Height"
                    key: "Height"
                    unit: "%"
                    from: 2
                    to: 100
                    value: root.maskHeight * 100
                    onEdited: (v) => root.bridge.setHeight(root.selected, v / 100)
                }
                ValueRow {
                    label: "Rotation"
                    key: "Rotation"
                    unit: "\u00b0"
                    from: -180
                    to: 180
                    value: root.maskRotation
                    onEdited: (v) => root.bridge.setRotation(root.selected, v)
                }
                ValueRow {
                    label: "Feather"
                    key: "Feather"
                    unit: "%"
                    from: 0
                    to: 100
                    value: root.maskFeather * 100
                    onEdited: (v) => root.bridge.setFeather(root.selected, v / 100)
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    color: BLTheme.muted
                    font.pixelSize: 11
                    text: "Drag a mask on the canvas to move it; its corners resize it and its round handle turns it."
                }
                Item { Layout.fillHeight: true }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Item { Layout.fillWidth: true }
            BLButton { objectName: "masksCancelButton"; text: "Cancel"; onClicked: root.bridge.reject() }
            BLButton { objectName: "masksOkButton"; text: "OK"; tone: "accent"; onClicked: root.bridge.accept() }
        }
    }
}
