import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0
import "../home_canvas"
import "../panels"

// The home view: the canvas in the centre, the tracker list above the preset list on the left, the
// fixture panels on the right. The side columns collapse; the canvas keeps at least half the width.
Item {
    id: home
    objectName: "homeView"

    property bool panelsShown: true
    readonly property int columnWidth: Math.min(260, Math.floor(width / 4))

    component PanelTitle: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        font.family: uiTypography.familyUI
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    component Note: Text {
        textFormat: Text.PlainText
        color: BLTheme.muted
        wrapMode: Text.Wrap
        font.family: uiTypography.familyUI
        font.pixelSize: 12
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "leftColumn"
            visible: home.panelsShown
            Layout.fillHeight: true
            Layout.preferredWidth: home.columnWidth
            color: BLTheme.panel

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                PanelTitle { text: "Trackers" }
                TrackerListPanel {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }

                Rectangle { Layout.fillWidth: true; height: 1; color: BLTheme.border }

                PanelTitle { text: "Presets" }
                PresetListPanel {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.round(home.height * 0.4)
                }
            }
        }

        Rectangle { visible: home.panelsShown; Layout.fillHeight: true; width: 1; color: BLTheme.border }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumWidth: home.width / 2

            HomeCanvasView {
                id: canvasView
                anchors.fill: parent
                anchors.margins: 8
                // The remote picture follows the size of the surface the feeds sit on.
                Component.onCompleted: serverWorkspaceActions.registerRemoteCanvasItem(canvasView.surface)
                Component.onDestruction: serverWorkspaceActions.unregisterRemoteCanvasItem()
            }
            BLButton {
                objectName: "panelsToggle"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                tone: "quiet"
                text: home.panelsShown ? "Hide panels" : "Show panels"
                onClicked: home.panelsShown = !home.panelsShown
            }
        }

        Rectangle { visible: home.panelsShown; Layout.fillHeight: true; width: 1; color: BLTheme.border }

        Rectangle {
            objectName: "rightColumn"
            visible: home.panelsShown
            Layout.fillHeight: true
            Layout.preferredWidth: home.columnWidth
            color: BLTheme.panel

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 10
                spacing: 8

                TabBar {
                    id: tabs
                    Layout.fillWidth: true
                    TabButton { objectName: "fixtureTabButton"; text: "Fixture" }
                    TabButton { objectName: "trackingTabButton"; text: "Tracking" }
                    TabButton { objectName: "topologyTabButton"; text: "Topology" }
                }
                StackLayout {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: tabs.currentIndex
                    SelectedFixturePanel {}
                    TrackingSettingsPanel {}
                    TopologyPanel {}
                }
            }
        }
    }
}
