import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0
import Brightloom 1.0

// The video feeds page (its bridge set by the setup view): the feed tabs with add, rename and
// delete; the selected feed's source (NDI from the discovered list, an RTSP address with
// credentials, an SRT caller, listener or rendezvous with passphrase, or a local camera), its flips
// and, in its own section, its PTZ camera; beside them the live preview of the unsaved source.
// Passwords and passphrases are masked fields. Save and Cancel are the setup view's.
Item {
    id: page
    objectName: "videoFeedPage"

    property var bridge: null
    readonly property bool ready: bridge !== null
    readonly property bool hasFeed: ready && bridge.hasZones
    readonly property string protocol: ready ? bridge.protocol : "ndi"

    readonly property var protocols: [
        { value: "ndi", text: "NDI" },
        { value: "rtsp", text: "RTSP" },
        { value: "srt", text: "SRT" },
        { value: "camera", text: "Local camera" }
    ]
    readonly property var srtModes: ["caller", "listener", "rendezvous"]

    onBridgeChanged: if (bridge) bridge.setPreviewItem(preview)

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    component Field: TextField {
        Layout.fillWidth: true
        color: BLTheme.text
        font.family: uiTypography.familyUI
        enabled: page.hasFeed
    }
    component SectionHeader: BLButton {
        property bool open: false
        Layout.fillWidth: true
        tone: open ? "accent" : "normal"
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        // ---------------------------------------------------------------- feed tabs
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Flow {
                Layout.fillWidth: true
                spacing: 4
                Repeater {
                    model: page.ready ? page.bridge.zoneTabs : []
                    BLButton {
                        required property var modelData
                        required property int index
                        objectName: "feedTab_" + index
                        text: modelData.text
                        tone: page.ready && page.bridge.currentZoneIndex === index ? "accent" : "quiet"
                        onClicked: page.bridge.switchZone(index)
                    }
                }
            }
            BLButton {
                objectName: "feedAdd"
                text: "Add Feed"
                enabled: page.ready
                onClicked: page.bridge.addZone()
            }
            BLButton {
                objectName: "feedRename"
                text: "Rename"
                enabled: page.hasFeed
                onClicked: page.bridge.renameCurrentZone()
            }
            BLButton {
                objectName: "feedDelete"
                text: "Delete"
                tone: "danger"
                enabled: page.ready && page.bridge.canDeleteZone
                onClicked: page.bridge.deleteCurrentZone()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16

            // ---------------------------------------------------------------- settings
            ScrollView {
                Layout.fillHeight: true
                Layout.preferredWidth: 420
                clip: true
                contentWidth: availableWidth

                ColumnLayout {
                    width: parent.width
                    spacing: 8

                    SectionHeader {
                        objectName: "feedVideoSection"
                        text: "Video source"
                        open: page.ready && page.bridge.activeSection === "video"
                        onClicked: page.bridge.openVideoSection()
                    }

                    GridLayout {
                        objectName: "feedVideoFields"
                        Layout.fillWidth: true
                        visible: page.ready && page.bridge.activeSection === "video"
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 8

                        Label { text: "Protocol" }
                        ComboBox {
                            objectName: "feedProtocol"
                            Layout.fillWidth: true
                            enabled: page.hasFeed
                            textRole: "text"
                            model: page.protocols
                            currentIndex: page.protocols.findIndex(p => p.value === page.protocol)
                            onActivated: index => page.bridge.setProtocol(page.protocols[index].value)
                        }

                        // --- NDI
                        Label { text: "Source"; visible: page.protocol === "ndi" }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: page.protocol === "ndi"
                            ComboBox {
                                objectName: "feedNdiClient"
                                Layout.fillWidth: true
                                enabled: page.hasFeed
                                model: page.ready ? page.bridge.ndiClients : []
                                currentIndex: page.ready ? page.bridge.currentNdiClientIndex : -1
                                displayText: currentIndex < 0 ? "Select a source" : currentText
                                onActivated: index => page.bridge.setNdiClientIndex(index)
                            }
                            BLButton {
                                objectName: "feedNdiRefresh"
                                text: "Refresh"
                                tone: "quiet"
                                enabled: page.hasFeed
                                onClicked: page.bridge.refreshNdi()
                            }
                        }
                        Label { text: "Stream"; visible: page.protocol === "ndi" }
                        ComboBox {
                            objectName: "feedNdiStream"
                            Layout.fillWidth: true
                            visible: page.protocol === "ndi"
                            enabled: page.hasFeed
                            model: page.ready ? page.bridge.ndiStreams : []
                            currentIndex: page.ready ? page.bridge.currentNdiStreamIndex : -1
                            displayText: currentIndex < 0 ? "Select a stream" : currentText
                            onActivated: index => page.bridge.setNdiStreamIndex(index)
                        }
                        Label { text: "Bandwidth"; visible: page.protocol === "ndi" }
                        ComboBox {
                            objectName: "feedNdiBandwidth"
                            Layout.fillWidth: true
                            visible: page.protocol === "ndi"
                            enabled: page.hasFeed
                            model: ["High", "Low"]
                            currentIndex: page.ready ? page.bridge.currentNdiBandwidthIndex : 0
                            onActivated: index => page.bridge.setNdiBandwidthIndex(index)
                        }

                        // --- RTSP
                        Label { text: "Camera IP"; visible: page.protocol === "rtsp" }
                        Field {
                            objectName: "feedRtspHost"
                            visible: page.protocol === "rtsp"
                            placeholderText: "192.168.1.20"
                            text: page.ready ? page.bridge.rtspHost : ""
                            onEditingFinished: page.bridge.setRtspHost(text)
                        }
                        Label { text: "Port"; visible: page.protocol === "rtsp" }
                        Field {
                            objectName: "feedRtspPort"
                            visible: page.protocol === "rtsp"
                            font.family: uiTypography.familyMono
                            text: page.ready ? page.bridge.rtspPort : ""
                            onEditingFinished: page.bridge.setRtspPort(text)
                        }
                        Label { text: "User"; visible: page.protocol === "rtsp" }
                        Field {
                            objectName: "feedRtspUser"
                            visible: page.protocol === "rtsp"
                            text: page.ready ? page.bridge.rtspUser : ""
                            onEditingFinished: page.bridge.setRtspUser(text)
                        }
                        Label { text: "Password"; visible: page.protocol === "rtsp" }
                        Field {
                            objectName: "feedRtspPassword"
                            visible: page.protocol === "rtsp"
                            echoMode: TextInput.Password
                            text: page.ready ? page.bridge.rtspPassword : ""
                            onEditingFinished: page.bridge.setRtspPassword(text)
                        }
                        Label { text: "Stream"; visible: page.protocol === "rtsp" }
                        Field {
                            objectName: "feedRtspStream"
                            visible: page.protocol === "rtsp"
                            placeholderText: "stream1"
                            text: page.ready ? page.bridge.rtspStream : ""
                            onEditingFinished: page.bridge.setRtspStream(text)
                        }
                        Item { width: 1; height: 1; visible: page.protocol === "rtsp" }
                        BLButton {
                            objectName: "feedRtspConnect"
                            visible: page.protocol === "rtsp"
                            enabled: page.hasFeed
                            text: page.ready && page.bridge.rtspConnected ? "Disconnect" : "Connect"
                            active: page.ready && page.bridge.rtspConnected
                            onClicked: page.bridge.rtspConnected ? page.bridge.disconnectRtsp() : page.bridge.connectRtsp()
                        }

                        // --- SRT
                        Label { text: "Mode"; visible: page.protocol === "srt" }
                        ComboBox {
                            objectName: "feedSrtMode"
                            Layout.fillWidth: true
                            visible: page.protocol === "srt"
                            enabled: page.hasFeed
                            model: page.srtModes
                            currentIndex: page.ready ? page.srtModes.indexOf(page.bridge.srtMode) : 0
                            onActivated: index => page.bridge.setSrtMode(page.srtModes[index])
                        }
                        Label { text: "Host"; visible: page.protocol === "srt" }
                        Field {
                            objectName: "feedSrtHost"
                            visible: page.protocol === "srt"
                            placeholderText: page.ready && page.bridge.srtMode === "listener" ? "any address" : "192.168.1.30"
                            text: page.ready ? page.bridge.srtHost : ""
                            onEditingFinished: page.bridge.setSrtHost(text)
                        }
                        Label { text: "Port"; visible: page.protocol === "srt" }
                        Field {
                            objectName: "feedSrtPort"
                            visible: page.protocol === "srt"
                            font.family: uiTypography.familyMono
                            text: page.ready ? page.bridge.srtPort : ""
                            onEditingFinished: page.bridge.setSrtPort(text)
                        }
                        Label { text: "Passphrase"; visible: page.protocol === "srt" }
                        Field {
                            objectName: "feedSrtPassphrase"
                            visible: page.protocol === "srt"
                            echoMode: TextInput.Password
                            text: page.ready ? page.bridge.srtPassphrase : ""
                            onEditingFinished: page.bridge.setSrtPassphrase(text)
                        }
                        Item { width: 1; height: 1; visible: page.protocol === "srt" }
                        BLButton {
                            objectName: "feedSrtConnect"
                            visible: page.protocol === "srt"
                            enabled: page.hasFeed
                            text: page.ready && page.bridge.srtConnected ? "Disconnect" : "Connect"
                            active: page.ready && page.bridge.srtConnected
                            onClicked: page.bridge.srtConnected ? page.bridge.disconnectSrt() : page.bridge.connectSrt()
                        }

                        // --- local camera
                        Label { text: "Device"; visible: page.protocol === "camera" }
                        RowLayout {
                            Layout.fillWidth: true
                            visible: page.protocol === "camera"
                            ComboBox {
                                objectName: "feedCameraDevice"
                                Layout.fillWidth: true
                                enabled: page.hasFeed
                                model: page.ready ? page.bridge.deviceNames : []
                                currentIndex: page.ready ? page.bridge.currentDeviceIndex : -1
                                displayText: currentIndex < 0 ? "Select a device" : currentText
                                onActivated: index => page.bridge.setCurrentDeviceIndex(index)
                            }
                            BLButton {
                                objectName: "feedCameraRefresh"
                                text: "Refresh"
                                tone: "quiet"
                                enabled: page.hasFeed
                                onClicked: page.bridge.refreshDevices()
                            }
                        }

                        // --- picture
                        Label { text: "Mirror" }
                        RowLayout {
                            CheckBox {
                                objectName: "feedFlipH"
                                text: "Horizontal"
                                enabled: page.hasFeed
                                checked: page.ready && page.bridge.flipH
                                onToggled: page.bridge.setFlipH(checked)
                            }
                            CheckBox {
                                objectName: "feedFlipV"
                                text: "Vertical"
                                enabled: page.hasFeed
                                checked: page.ready && page.bridge.flipV
                                onToggled: page.bridge.setFlipV(checked)
                            }
                        }
                    }

                    Text {
                        objectName: "feedSourceError"
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: page.ready ? page.bridge.sourceErrorText : ""
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: BLTheme.warning
                        font.family: uiTypography.familyUI
                        font.pixelSize: 13
                    }

                    SectionHeader {
                        objectName: "feedPtzSection"
                        text: "PTZ camera"
                        enabled: page.hasFeed
                        open: page.ready && page.bridge.activeSection === "ptz"
                        onClicked: page.bridge.openPtzSection()
                    }
                    PtzSection {
                        objectName: "feedPtzFields"
                        Layout.fillWidth: true
                        visible: page.hasFeed && page.bridge.activeSection === "ptz"
                        bridge: page.bridge
                    }
                }
            }

            // ---------------------------------------------------------------- preview
            Rectangle {
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: BLTheme.panel
                radius: 4

                VideoPreviewItem {
                    id: preview
                    objectName: "feedPreview"
                    anchors.fill: parent
                    anchors.margins: 8
                }
                Text {
                    objectName: "feedPreviewOverlay"
                    anchors.centerIn: parent
                    width: parent.width - 48
                    visible: text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    text: page.ready ? page.bridge.previewOverlayText : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: BLTheme.muted
                    font.family: uiTypography.familyUI
                    font.pixelSize: 14
                }
            }
        }
    }

    // A feed name the bridge refuses keeps the input open.
    CanvasPrompts {
        objectName: "feedPrompts"
        anchors.fill: parent
        bridge: page.bridge
        namePrefix: "feed"
        alertZ: 2
        checkedInput: true
    }
}
