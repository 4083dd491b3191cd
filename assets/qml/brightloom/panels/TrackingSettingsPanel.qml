import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The tracking settings (trackingSettingsBridge): the selected fixture's pan/tilt offsets and mask
// participation, its beam compensation mode with the beam calibration button and status, and the
// global tracking settings, each with a reset. The view only shows the bridge and calls its slots.
Rectangle {
    id: panel
    objectName: "trackingSettingsPanel"
    color: BLTheme.panel

    property var bridge: typeof trackingSettingsBridge !== "undefined" ? trackingSettingsBridge : null

    implicitWidth: 260
    implicitHeight: content.implicitHeight

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        verticalAlignment: Text.AlignVCenter
    }
    component Heading: Label {
        font.weight: Font.DemiBold
        color: BLTheme.muted
        font.pixelSize: 12
    }
    component Number: Label {
        font.family: uiTypography.familyMono
        horizontalAlignment: Text.AlignRight
    }

    // One offset of the fixture shown: a spin box of 16-bit steps and its reset.
    component OffsetRow: RowLayout {
        id: offsetRow
        property string label
        property string key
        property int value: 0
        signal edited(int value)
        signal reset()
        Layout.fillWidth: true
        spacing: 6
        Label { text: offsetRow.label; Layout.preferredWidth: 70 }
        SpinBox {
            objectName: offsetRow.key + "Spin"
            Layout.fillWidth: true
            from: -2500
            to: 2500
            stepSize: 10
            editable: true
            enabled: panel.bridge !== null && panel.bridge.hasFixture
            value: offsetRow.value
            font.family: uiTypography.familyMono
            onValueModified: offsetRow.edited(value)
        }
        BLButton {
            objectName: offsetRow.key + "Reset"
            text: "Reset"
            tone: "quiet"
            enabled: panel.bridge !== null && panel.bridge.hasFixture
            onClicked: offsetRow.reset()
        }
    }

    // One global setting: a slider in the unit the panel edits, its value shown in working units.
    component SettingRow: ColumnLayout {
        id: settingRow
        property string label
        property string key
        property int value: 0
        property int from: 0
        property int to: 100
        property var format: function (v) { return String(v) }
        signal moved(int value)
        signal reset()
        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Label { text: settingRow.label; Layout.fillWidth: true }
            Number { objectName: settingRow.key + "Value"; text: settingRow.format(settingRow.value) }
            BLButton {
                objectName: settingRow.key + "Reset"
                text: "Reset"
                tone: "quiet"
                onClicked: settingRow.reset()
            }
        }
        Slider {
            objectName: settingRow.key + "Slider"
            Layout.fillWidth: true
            from: settingRow.from
            to: settingRow.to
            stepSize: 1
            snapMode: Slider.SnapAlways
            value: settingRow.value
            onMoved: settingRow.moved(Math.round(value))
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: content
            width: parent.width
            spacing: 8

            Label {
                objectName: "trackingFixtureName"
                Layout.fillWidth: true
                elide: Text.ElideRight
                font.weight: Font.DemiBold
                text: panel.bridge && panel.bridge.hasFixture ? panel.bridge.fixtureName : "No fixture selected"
                color: panel.bridge && panel.bridge.hasFixture ? BLTheme.text : BLTheme.muted
            }

            OffsetRow {
                label: "Pan offset"
                key: "panOffset"
                value: panel.bridge ? panel.bridge.panOffset : 0
                onEdited: (v) => panel.bridge.onPanOffset(v)
                onReset: panel.bridge.onPanReset()
            }
            OffsetRow {
                label: "Tilt offset"
                key: "tiltOffset"
                value: panel.bridge ? panel.bridge.tiltOffset : 0
                onEdited: (v) => panel.bridge.onTiltOffset(v)
                onReset: panel.bridge.onTiltReset()
            }
            CheckBox {
                objectName: "maskCheck"
                text: "Take part in intensity masks"
                enabled: panel.bridge !== null && panel.bridge.hasFixture
                checked: panel.bridge ? panel.bridge.maskEnabled : false
                onToggled: panel.bridge.onMaskToggled(checked)
            }

            Heading { text: "Beam compensation" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                ComboBox {
                    objectName: "beamModeCombo"
                    Layout.fillWidth: true
                    enabled: panel.bridge !== null && panel.bridge.hasFixture
                    model: panel.bridge ? panel.bridge.beamModes : []
                    currentIndex: panel.bridge ? panel.bridge.beamModeIndex : 0
                    onActivated: (index) => panel.bridge.onBeamModeActivated(index)
                }
                BLButton {
                    objectName: "beamOpenButton"
                    text: "Calibrate\u2026"
                    enabled: panel.bridge !== null && panel.bridge.beamButtonEnabled
                    onClicked: panel.bridge.openBeamDialog()
                }
            }
            Label {
                objectName: "beamStatusText"
                Layout.fillWidth: true
                color: BLTheme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
                text: panel.bridge ? panel.bridge.beamStatusText : ""
            }

            Heading { text: "Tracking" }
            SettingRow {
                label: "Deadzone"
                key: "deadzone"
                to: 100
                value: panel.bridge ? panel.bridge.deadzone : 0
                onMoved: (v) => panel.bridge.onDeadzone(v)
                onReset: panel.bridge.onDeadzoneReset()
            }
            SettingRow {
                label: "Smoothing"
                key: "smoothing"
                to: 100
                value: panel.bridge ? panel.bridge.smoothing : 0
                onMoved: (v) => panel.bridge.onSmoothing(v)
                onReset: panel.bridge.onSmoothingReset()
            }
            SettingRow {
                label: "Cross-fade"
                key: "crossfade"
                to: 100
                format: function (v) { return (v / 10).toFixed(1) + " s" }
                value: panel.bridge ? panel.bridge.crossfade : 0
                onMoved: (v) => panel.bridge.onCrossfade(v)
                onReset: panel.bridge.onCrossfadeReset()
            }
            SettingRow {
                label: "Rise per wheel notch"
                key: "riseSensitivity"
                from: 1
                to: 2000
                value: panel.bridge ? panel.bridge.riseSensitivity : 200
                onMoved: (v) => panel.bridge.onRiseSensitivity(v)
                onReset: panel.bridge.onRiseSensitivityReset()
            }
            SettingRow {
                label: "Rise reset time"
                key: "riseReset"
                to: 100
                format: function (v) { return (v / 10).toFixed(1) + " s" }
                value: panel.bridge ? panel.bridge.riseReset : 0
                onMoved: (v) => panel.bridge.onRiseReset(v)
                onReset: panel.bridge.onRiseResetReset()
            }
            SettingRow {
                label: "Trackpad XY coarse"
                key: "trackpadXyCoarse"
                from: 10
                to: 300
                format: function (v) { return v + " %" }
                value: panel.bridge ? panel.bridge.trackpadXyCoarseSensitivity : 100
                onMoved: (v) => panel.bridge.onTrackpadXyCoarseSensitivity(v)
                onReset: panel.bridge.onTrackpadXyCoarseSensitivityReset()
            }
            SettingRow {
                label: "Trackpad XY fine"
                key: "trackpadXyFine"
                from: 10
                to: 300
                format: function (v) { return v + " %" }
                value: panel.bridge ? panel.bridge.trackpadXyFineSensitivity : 100
                onMoved: (v) => panel.bridge.onTrackpadXyFineSensitivity(v)
                onReset: panel.bridge.onTrackpadXyFineSensitivityReset()
            }
        }
    }
}
