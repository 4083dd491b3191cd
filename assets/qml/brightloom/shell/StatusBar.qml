import QtQuick
import QtQuick.Layouts
import brightloom 1.0

// The status bar: DMX output and input, the last alert, and the live switches. Show mode on is
// drawn in the live colour; the application decides, the switches only ask.
Rectangle {
    id: bar
    objectName: "statusBar"
    property string lastAlertTitle: ""
    property string lastAlertSeverity: ""

    implicitHeight: 40
    color: BLTheme.panel
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: BLTheme.border }

    component Indicator: Row {
        id: indicator
        property string label
        property bool lit
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8; height: 8; radius: 4
            color: indicator.lit ? BLTheme.accent : BLTheme.border
        }
        Text {
            text: indicator.label
            textFormat: Text.PlainText
            color: indicator.lit ? BLTheme.text : BLTheme.muted
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 16

        Indicator {
            objectName: "dmxOutIndicator"
            label: "DMX out"
            lit: serverRuntimeBridge.dmxOutEnabled
        }
        Indicator {
            objectName: "dmxInIndicator"
            label: "DMX in"
            lit: serverRuntimeBridge.dmxInEnabled
        }
        Text {
            objectName: "lastAlert"
            Layout.fillWidth: true
            text: bar.lastAlertTitle
            textFormat: Text.PlainText
            color: BLTheme.severityColor(bar.lastAlertSeverity)
            elide: Text.ElideRight
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
        BLButton {
            objectName: "showModeSwitch"
            text: active ? "Show mode ON" : "Show mode off"
            active: serverRuntimeBridge.showModeEnabled
            onClicked: serverRuntimeBridge.toggleShowMode()
        }
        BLButton {
            objectName: "releaseSwitch"
            text: active ? "Released" : "Panic Release"
            active: serverRuntimeBridge.releaseEnabled
            onClicked: serverRuntimeBridge.toggleRelease()
        }
    }
}
