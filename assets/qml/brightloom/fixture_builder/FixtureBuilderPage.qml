import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The fixture builder (bridge: fixtureBridge): the fixture type being built with its modes on the
// left (new, JSON and GDTF import, add and remove modes), its header and the open mode's editor on
// the right, and the way out: save to the library, export a copy, or Back. Names come from files
// and are shown as plain text.
Item {
    id: page
    objectName: "fixtureBuilderPage"

    property var bridge: null
    readonly property bool ready: bridge !== null
    readonly property bool holding: ready && bridge.hasFixture
    // Armed by a first click on Remove, for the selected mode only.
    property bool confirmingRemove: false
    property int selectedMode: -1
    onSelectedModeChanged: confirmingRemove = false

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    component Field: TextField {
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        Layout.preferredHeight: BLTheme.control + 4
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // ------------------------------------------------ the fixture and its modes
        Rectangle {
            objectName: "fixtureBuilderSide"
            Layout.fillHeight: true
            Layout.preferredWidth: 320
            color: BLTheme.panel

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                Label { text: "Fixture type"; font.weight: Font.DemiBold }
                Field {
                    id: newMaker
                    objectName: "fixtureNewManufacturer"
                    Layout.fillWidth: true
                    placeholderText: "Manufacturer"
                }
                Field {
                    id: newModel
                    objectName: "fixtureNewModel"
                    Layout.fillWidth: true
                    placeholderText: "Model"
                    onAccepted: newButton.clicked()
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    BLButton {
                        id: newButton
                        objectName: "fixtureNew"
                        text: "New"
                        tone: "accent"
                        enabled: page.ready
                        onClicked: {
                            page.bridge.newFixture(newMaker.text, newModel.text)
                            page.selectedMode = -1
                        }
                    }
                    BLButton {
                        objectName: "fixtureImportJson"
                        text: "Import JSON"
                        enabled: page.ready
                        onClicked: page.bridge.importLocal()
                    }
                    BLButton {
                        objectName: "fixtureImportGdtf"
                        text: "Import GDTF"
                        enabled: page.ready
                        onClicked: page.bridge.importGdtf()
                    }
                }

                Rectangle { Layout.fillWidth: true; height: 1; color: BLTheme.border }

                Label { text: "Modes"; font.weight: Font.DemiBold; visible: page.holding }
                RowLayout {
                    Layout.fillWidth: true
                    visible: page.holding
                    spacing: 6
                    Field {
                        id: modeName
                        objectName: "fixtureNewModeName"
                        Layout.fillWidth: true
                        placeholderText: "Mode name"
                        onAccepted: addModeButton.clicked()
                    }
                    BLButton {
                        id: addModeButton
                        objectName: "fixtureAddMode"
                        text: "Add"
                        enabled: modeName.text.trim() !== ""
                        onClicked: {
                            page.bridge.addMode(modeName.text)
                            modeName.text = ""
                        }
                    }
                }

                ListView {
                    id: modes
                    objectName: "fixtureModesList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 2
                    model: page.ready ? page.bridge.modesModel : null
                    onCountChanged: if (page.selectedMode >= count) page.selectedMode = -1

                    delegate: Rectangle {
                        id: modeRow
                        required property int index
                        required property string name
                        required property int channels
                        required property int attrCount
                        objectName: "fixtureMode_" + index
                        width: ListView.view.width
                        height: BLTheme.control + 12
                        radius: 3
                        color: page.selectedMode === index ? Qt.darker(BLTheme.accent, 2.2) : BLTheme.raised
                        border.width: 1
                        border.color: page.selectedMode === index ? BLTheme.accent : BLTheme.border

                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.selectedMode = modeRow.index
                            onDoubleClicked: {
                                page.selectedMode = modeRow.index
                                page.bridge.openModeEditor(modeRow.index)
                            }
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 8
                            anchors.rightMargin: 4
                            spacing: 6
                            Label {
                                Layout.fillWidth: true
                                text: modeRow.name
                                elide: Text.ElideRight
                            }
                            Label {
                                font.family: uiTypography.familyMono
                                color: BLTheme.muted
                                text: modeRow.channels + " ch · " + modeRow.attrCount + (modeRow.attrCount === 1 ? " attr" : " attrs")
                            }
                            BLButton {
                                objectName: "fixtureModeEdit_" + modeRow.index
                                text: "Edit"
                                tone: "quiet"
                                onClicked: {
                                    page.selectedMode = modeRow.index
                                    page.bridge.openModeEditor(modeRow.index)
                                }
                            }
                        }
                    }
                }

                BLButton {
                    objectName: "fixtureRemoveMode"
                    Layout.fillWidth: true
                    visible: page.holding
                    enabled: page.selectedMode >= 0
                    text: page.confirmingRemove ? "Remove this mode?" : "Remove mode"
                    tone: page.confirmingRemove ? "danger" : "quiet"
                    onClicked: {
                        if (!page.confirmingRemove) {
                            page.confirmingRemove = true
                            return
                        }
                        page.bridge.removeMode(page.selectedMode)
                        page.selectedMode = -1
                        page.confirmingRemove = false
                    }
                }
            }
        }

        // ------------------------------------------------ header, editor and the way out
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 10

            Label {
                objectName: "fixtureBuilderHint"
                Layout.fillWidth: true
                visible: !page.holding
                wrapMode: Text.Wrap
                color: BLTheme.muted
                text: "Start a new fixture type, or import one from a fixture library JSON file or a GDTF file."
            }

            GridLayout {
                Layout.fillWidth: true
                visible: page.holding
                columns: 4
                columnSpacing: 8
                rowSpacing: 6
                Label { text: "Manufacturer" }
                Field {
                    id: makerField
                    objectName: "fixtureManufacturer"
                    Layout.fillWidth: true
                    text: page.ready ? page.bridge.manufacturer : ""
                    onEditingFinished: {
                        if (text !== page.bridge.manufacturer)
                            page.bridge.setManufacturer(text)
                        text = Qt.binding(() => page.ready ? page.bridge.manufacturer : "")
                    }
                }
                Label { text: "Model" }
                Field {
                    id: modelField
                    objectName: "fixtureModel"
                    Layout.fillWidth: true
                    text: page.ready ? page.bridge.model : ""
                    onEditingFinished: {
                        if (text !== page.bridge.model)
                            page.bridge.setModel(text)
                        text = Qt.binding(() => page.ready ? page.bridge.model : "")
                    }
                }
            }

            // The editor is shown and hidden inside a place the layout always keeps: a layout item
            // that turns visible between two layout passes may keep its own size and overlap the rest.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                ModeEditor {
                    objectName: "fixtureModeEditor"
                    anchors.fill: parent
                    visible: page.ready && page.bridge.modeEditorOpen
                    bridge: page.bridge
                }
            }

            Label {
                objectName: "fixtureBuilderError"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.ready ? page.bridge.errorText : ""
                wrapMode: Text.Wrap
                color: BLTheme.warning
            }
            Label {
                id: status
                objectName: "fixtureBuilderStatus"
                Layout.fillWidth: true
                visible: text !== ""
                wrapMode: Text.Wrap
                color: BLTheme.muted
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                BLButton {
                    objectName: "fixtureSaveToLibrary"
                    text: "Save to library"
                    tone: "accent"
                    enabled: page.holding
                    onClicked: page.bridge.saveToLibrary()
                }
                BLButton {
                    objectName: "fixtureExport"
                    text: "Export copy…"
                    enabled: page.ready && page.bridge.canExport
                    onClicked: page.bridge.exportCopy()
                }
                Item { Layout.fillWidth: true }
                BLButton {
                    objectName: "fixtureBuilderBack"
                    text: "Back"
                    onClicked: page.bridge.cancel()
                }
            }
        }
    }

    // A new list of modes (another fixture, a mode added or removed) may put another mode at the
    // selected row.
    Connections {
        target: page.ready ? page.bridge.modesModel : null
        function onModelReset() { page.confirmingRemove = false }
    }
    Connections {
        target: page.bridge
        function onSavedToLibrary(path) { status.text = "Saved to the library: " + path }
        function onExportedCopy(path) { status.text = "Exported: " + path }
        function onSaveToLibraryFailed(message) { status.text = "" }
    }

    CanvasPrompts {
        anchors.fill: parent
        bridge: page.bridge
    }
}
