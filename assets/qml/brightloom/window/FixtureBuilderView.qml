import QtQuick
import QtQuick.Layouts
import brightloom 1.0

// The fixture builder view: the fixture list on the left, the editor on the right; Back leaves the
// builder without saving.
Item {
    id: builder
    objectName: "fixtureBuilderView"

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 240
            color: BLTheme.panel
            Text {
                anchors.fill: parent
                anchors.margins: 12
                text: "Fixture types"
                textFormat: Text.PlainText
                color: BLTheme.text
                font.family: uiTypography.familyUI
                font.pixelSize: 13
                font.weight: Font.DemiBold
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            spacing: 12
            Text {
                Layout.fillWidth: true
                text: "Build a fixture type from its modes and attributes, or import one from a GDTF file."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: BLTheme.muted
                font.family: uiTypography.familyUI
                font.pixelSize: 13
            }
            Item { Layout.fillHeight: true }
            BLButton {
                objectName: "fixtureBuilderBack"
                Layout.alignment: Qt.AlignRight
                text: "Back"
                onClicked: fixtureBridge.cancel()
            }
        }
    }
}
