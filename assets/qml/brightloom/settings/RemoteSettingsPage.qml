import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The remote settings page (its bridge set by the setup view): remote control on or off, the
// instance name, the interface clients are offered, the client limit, the password (never shown in
// clear) and the relay video preset; then the live status, summary and the connected clients. The
// page only shows the bridge and calls its slots; Save and Cancel are the setup view's.
Item {
    id: page
    objectName: "remoteSettingsPage"

    property var bridge: null
    readonly property bool ready: bridge !== null

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        GridLayout {
            Layout.fillWidth: true
            columns: 2
            columnSpacing: 12
            rowSpacing: 8

            Label { text: "Remote control" }
            CheckBox {
                objectName: "remoteEnabled"
                text: "Enabled"
                checked: page.ready && page.bridge.enabled
                enabled: page.ready
                onToggled: page.bridge.setEnabled(checked)
            }

            Label { text: "Instance name" }
            TextField {
                objectName: "remoteName"
                Layout.fillWidth: true
                enabled: page.ready
                text: page.ready ? page.bridge.name : ""
                onEditingFinished: page.bridge.setName(text)
            }

            Label { text: "Interface" }
            RowLayout {
                Layout.fillWidth: true
                ComboBox {
                    id: nicBox
                    objectName: "remoteInterface"
                    Layout.fillWidth: true
                    enabled: page.ready
                    model: page.ready ? page.bridge.nicNames : []
                    currentIndex: page.ready ? page.bridge.selectedNicIndex : -1
                    displayText: currentIndex < 0 ? "All interfaces" : currentText
                    onActivated: index => page.bridge.selectNic(index)
                }
                BLButton {
                    objectName: "remoteAllInterfaces"
                    text: "All"
                    tone: "quiet"
                    enabled: page.ready && page.bridge.selectedNicIndex >= 0
                    onClicked: page.bridge.selectNic(-1)
                }
                BLButton {
                    objectName: "remoteRefreshInterfaces"
                    text: "Refresh"
                    tone: "quiet"
                    enabled: page.ready
                    onClicked: page.bridge.refreshNics()
                }
            }

            Label { text: "Client limit" }
            SpinBox {
                objectName: "remoteMaxClients"
                from: 1
                to: 64
                editable: true
                enabled: page.ready
                value: page.ready ? page.bridge.maxClients : 4
                onValueModified: page.bridge.setMaxClients(value)
            }

            Label { text: "Password" }
            TextField {
                objectName: "remotePassword"
                Layout.fillWidth: true
                enabled: page.ready
                // Masked, never echoed; empty asks no password.
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                placeholderText: "No password"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                text: page.ready ? page.bridge.password : ""
                onEditingFinished: page.bridge.setPassword(text)
            }

            Label { text: "Video preset" }
            ComboBox {
                objectName: "remoteVideoPreset"
                Layout.fillWidth: true
                enabled: page.ready
                textRole: "label"
                valueRole: "key"
                model: page.ready ? page.bridge.videoPresets : []
                currentIndex: page.ready ? indexOfValue(page.bridge.videoPreset) : -1
                onActivated: page.bridge.setVideoPreset(currentValue)
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: BLTheme.border }

        Label {
            objectName: "remoteStatus"
            Layout.fillWidth: true
            text: page.ready ? page.bridge.statusText : ""
            elide: Text.ElideRight
        }
        Label {
            objectName: "remoteSummary"
            Layout.fillWidth: true
            color: BLTheme.muted
            font.family: uiTypography.familyMono
            text: page.ready ? page.bridge.summaryText : ""
            elide: Text.ElideRight
        }

        ListView {
            id: clientList
            objectName: "remoteClients"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.ready ? page.bridge.clientsModel : null
            header: RowLayout {
                width: clientList.width
                Label { text: "Client"; color: BLTheme.muted; Layout.fillWidth: true }
                Label { text: "Tracker"; color: BLTheme.muted; Layout.preferredWidth: 140 }
                Label { text: "Auth"; color: BLTheme.muted; Layout.preferredWidth: 70 }
            }
            delegate: RowLayout {
                id: clientRow
                // The role named "id" cannot be a QML property of its own.
                required property var model
                width: clientList.width
                height: BLTheme.control
                Label { text: clientRow.model.id; font.family: uiTypography.familyMono; Layout.fillWidth: true; elide: Text.ElideRight }
                Label { text: clientRow.model.tracker; Layout.preferredWidth: 140; elide: Text.ElideRight }
                Label { text: clientRow.model.auth; Layout.preferredWidth: 70; color: clientRow.model.auth === "ok" ? BLTheme.text : BLTheme.warning }
            }
            Label {
                anchors.centerIn: parent
                visible: clientList.count === 0
                color: BLTheme.muted
                text: "No clients connected"
            }
        }
    }
}
