import QtQuick
import QtQuick.Layouts
import brightloom 1.0

// The targets both mappings pages list, under their group headers: each with its bound input
// (MIDI or DMX, after `kind`), Learn and Clear. The row being learned is marked.
ListView {
    id: list
    property var bridge: null
    // "midi" or "dmx"
    property string kind: "midi"
    // Rows and objects are named after this prefix: <prefix>Row_<n>, <prefix>Learn_<n>, <prefix>Clear_<n>.
    readonly property string prefix: kind

    clip: true
    spacing: 2
    model: bridge ? bridge.targetsModel : null

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    Text {
        anchors.centerIn: parent
        visible: list.count === 0
        text: "Nothing to map yet: store presets or patch fixtures first."
        textFormat: Text.PlainText
        color: BLTheme.muted
        font.family: uiTypography.familyUI
        font.pixelSize: 13
    }

    delegate: Rectangle {
        id: row
        required property int index
        // The role "id" cannot be a property name.
        required property var model
        readonly property string targetId: model.id
        required property bool isGroup
        required property string label
        required property string mode
        required property string midiInput
        required property string dmxInput
        required property bool learning
        required property bool dmxLearning
        readonly property bool learningHere: list.kind === "midi" ? learning : dmxLearning
        readonly property string input: list.kind === "midi" ? midiInput : dmxInput

        objectName: list.prefix + "Row_" + index
        width: list.width
        height: BLTheme.control + 6
        radius: 4
        color: isGroup ? "transparent" : learningHere ? Qt.darker(BLTheme.accent, 2.2) : BLTheme.raised
        border.width: learningHere ? 1 : 0
        border.color: BLTheme.accent

        Label {
            visible: row.isGroup
            anchors.fill: parent
            anchors.leftMargin: 4
            text: row.label
            color: BLTheme.muted
            font.weight: Font.DemiBold
        }
        RowLayout {
            visible: !row.isGroup
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 4
            spacing: 8
            Label {
                Layout.fillWidth: true
                text: row.label
            }
            Label {
                Layout.preferredWidth: 60
                text: row.mode
                color: BLTheme.muted
            }
            Label {
                objectName: list.prefix + "Input_" + row.index
                Layout.preferredWidth: 110
                text: row.learningHere ? "Learning…" : row.input
                color: row.learningHere ? BLTheme.accent : BLTheme.text
            }
            BLButton {
                objectName: list.prefix + "Learn_" + row.index
                text: "Learn"
                tone: row.learningHere ? "accent" : "normal"
                onClicked: list.kind === "midi" ? list.bridge.startLearn(row.targetId) : list.bridge.startDmxLearn(row.targetId)
            }
            BLButton {
                objectName: list.prefix + "Clear_" + row.index
                text: "Clear"
                tone: "quiet"
                enabled: row.input !== "-"
                onClicked: list.kind === "midi" ? list.bridge.clearBinding(row.targetId) : list.bridge.clearDmxBinding(row.targetId)
            }
        }
    }
}
