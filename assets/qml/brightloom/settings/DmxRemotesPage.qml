import QtQuick
import QtQuick.Layouts
import brightloom 1.0

// DMX Remotes: control from the DMX control universe on or off, the universe it listens on (set on
// the Network page), and the targets with the channel bound to each. Learn binds the channel the
// console moves; the setup view's Save hands the whole mappings section back.
Item {
    id: page
    objectName: "dmxRemotesPage"
    property var bridge: null

    ColumnLayout {
        anchors.fill: parent
        spacing: 10
        visible: page.bridge !== null

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            BLButton {
                objectName: "dmxEnabledSwitch"
                text: page.bridge && page.bridge.dmxEnabled ? "DMX input control: On" : "DMX input control: Off"
                tone: page.bridge && page.bridge.dmxEnabled ? "accent" : "normal"
                onClicked: page.bridge.setDmxEnabled(!page.bridge.dmxEnabled)
            }
            Text {
                objectName: "dmxUniverseText"
                Layout.fillWidth: true
                text: !page.bridge ? ""
                      : page.bridge.dmxMappingProtocol === "" ? "Control universe " + page.bridge.dmxMappingUniverse + " (no control protocol chosen on the Network page)"
                      : "Control universe " + page.bridge.dmxMappingUniverse + " on " + page.bridge.dmxMappingProtocol.toUpperCase()
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: BLTheme.text
                font.family: uiTypography.familyUI
                font.pixelSize: 13
            }
        }
        Text {
            objectName: "dmxStatusText"
            Layout.fillWidth: true
            text: page.bridge ? page.bridge.dmxStatus : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
        MappingTargetsList {
            objectName: "dmxTargetsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            bridge: page.bridge
            kind: "dmx"
        }
    }
}
