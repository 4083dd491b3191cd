import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// MIDI Remotes: MIDI control on or off, the input port, and the targets with the note or control
// change bound to each. Learn binds the next control moved on the chosen port; the setup view's
// Save hands the whole mappings section back.
Item {
    id: page
    objectName: "midiRemotesPage"
    property var bridge: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        visible: page.bridge !== null

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            BLButton {
                objectName: "midiEnabledSwitch"
                text: page.bridge && page.bridge.midiEnabled ? "MIDI control: On" : "MIDI control: Off"
                tone: page.bridge && page.bridge.midiEnabled ? "accent" : "normal"
                onClicked: page.bridge.setMidiEnabled(!page.bridge.midiEnabled)
            }
            ComboBox {
                id: deviceCombo
                objectName: "midiDeviceCombo"
                Layout.fillWidth: true
                implicitHeight: BLTheme.control + 4
                model: page.bridge ? page.bridge.deviceList : null
                textRole: "display"
                displayText: page.bridge && page.bridge.deviceName !== "" ? page.bridge.deviceName : "Select a MIDI input"
                onActivated: page.bridge.setDevice(currentText)
                // Port names come from the MIDI system: shown as plain text.
                contentItem: Text {
                    leftPadding: 8
                    text: deviceCombo.displayText
                    textFormat: Text.PlainText
                    color: BLTheme.text
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    font.family: uiTypography.familyUI
                    font.pixelSize: 13
                }
                delegate: ItemDelegate {
                    id: option
                    required property int index
                    // The role "display" would clash with the button's own property.
                    required property var model
                    width: deviceCombo.width
                    highlighted: deviceCombo.highlightedIndex === index
                    contentItem: Text {
                        text: option.model.display
                        textFormat: Text.PlainText
                        color: BLTheme.text
                        elide: Text.ElideRight
                        font.family: uiTypography.familyUI
                        font.pixelSize: 13
                    }
                }
            }
            BLButton {
                objectName: "midiRefreshButton"
                text: "Refresh"
                onClicked: page.bridge.refreshDevices()
            }
        }
        Text {
            objectName: "midiStatusText"
            Layout.fillWidth: true
            text: page.bridge ? page.bridge.midiStatus : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
        MappingTargetsList {
            objectName: "midiTargetsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            bridge: page.bridge
            kind: "midi"
        }
    }
}
