import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The patch page (its bridge set by the setup view): a block of fixtures of one type and mode added
// from a start address (the first free one suggested), and the patched fixtures, each renamed,
// re-addressed or given another type or mode in place; conflicting rows are marked and the first
// conflicts (or the last address that did not read) are spelled out. Save and Cancel are the setup
// view's; the bridge refuses to save while anything conflicts.
Item {
    id: page
    objectName: "patchPage"

    property var bridge: null
    readonly property bool ready: bridge !== null
    readonly property var catalog: ready ? JSON.parse(bridge.fixtureCatalog) : []
    property var selectedRows: []
    // A name's last letter may reach past its advance ("W"), and a line is as wide as its ink.
    readonly property real widestTypeName: catalog.reduce((w, e) => {
        const ink = typeMetrics.boundingRect(e.label)
        return Math.max(w, typeMetrics.advanceWidth(e.label), ink.x + ink.width)
    }, 0)
    // Wide enough for the longest type name in the lists, which may be narrower than the names.
    readonly property real typeListWidth: widestTypeName + 48
    FontMetrics { id: typeMetrics; font: addType.font }
    property bool confirmingRemove: false
    // A new bridge brings its own catalog and rows: propose a start for them.
    onCatalogChanged: Qt.callLater(page.suggest)

    function entryOf(typeId) {
        for (let i = 0; i < catalog.length; ++i)
            if (catalog[i].fixture_type_id === typeId)
                return catalog[i]
        return null
    }
    function modesOf(typeId) {
        const e = entryOf(typeId)
        return e ? e.modes : []
    }
    function toggleRow(row, on) {
        const rest = selectedRows.filter(r => r !== row)
        selectedRows = on ? rest.concat([row]) : rest
        confirmingRemove = false
    }
    function suggest() {
        if (!ready || addType.currentIndex < 0)
            return
        const mode = page.modesOf(addType.currentValue)[addMode.currentIndex]
        startField.text = bridge.suggestPatch(addType.currentValue, mode ? mode.name : "", addQty.value)
    }
    function add() {
        const parts = startField.text.trim().split(".")
        const universe = parseInt(parts[0])
        const channel = parts.length > 1 ? parseInt(parts[1]) : 1
        const mode = page.modesOf(addType.currentValue)[addMode.currentIndex]
        bridge.addFixtures(addType.currentValue, mode ? mode.name : "Default", mode ? mode.channels : 0, addQty.value,
                           prefixField.text, isNaN(universe) ? 1 : universe, isNaN(channel) ? 1 : channel)
        suggest()
    }

    // A fixture type's box: as wide as the longest type name where the line has room, narrower (the
    // name cut in its middle, whole on hover) where it has not; types of one maker often differ only
    // at the end of their names.
    component TypeBox: ComboBox {
        id: box
        Layout.fillWidth: true
        Layout.minimumWidth: 120
        Layout.preferredWidth: 120
        Layout.maximumWidth: Math.ceil(page.widestTypeName) + leftPadding + rightPadding
                             + contentItem.leftPadding + contentItem.rightPadding
        textRole: "label"
        valueRole: "fixture_type_id"
        popup.width: Math.max(width, page.typeListWidth)
        hoverEnabled: true
        contentItem: Text {
            leftPadding: 4 - box.padding
            rightPadding: 4 - box.padding
            text: box.displayText
            textFormat: Text.PlainText
            font: box.font
            color: box.palette.buttonText
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideMiddle
        }
        ToolTip {
            visible: box.hovered && box.contentItem.truncated
            text: box.displayText
            contentItem: Text {
                text: box.displayText
                textFormat: Text.PlainText
                font: box.font
                color: box.palette.toolTipText
            }
        }
    }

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

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TypeBox {
                id: addType
                objectName: "patchAddType"
                enabled: page.ready
                model: page.catalog
                onActivated: page.suggest()
            }
            ComboBox {
                id: addMode
                objectName: "patchAddMode"
                Layout.preferredWidth: 140
                enabled: page.ready && count > 0
                model: page.modesOf(addType.currentValue).map(m => m.name + " (" + m.channels + " ch)")
                onActivated: page.suggest()
            }
            Label { text: "Quantity" }
            SpinBox {
                id: addQty
                objectName: "patchAddQuantity"
                from: 1
                to: 512
                editable: true
                value: 1
                font.family: uiTypography.familyMono
                onValueModified: page.suggest()
            }
        }
        // The name and the start on a line of their own: one line is wider than the page at the
        // window's minimum.
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: prefixField
                objectName: "patchAddPrefix"
                Layout.preferredWidth: 110
                placeholderText: "Fixture"
            }
            Label { text: "From" }
            TextField {
                id: startField
                objectName: "patchAddStart"
                Layout.preferredWidth: 80
                font.family: uiTypography.familyMono
                text: "1.001"
            }
            BLButton {
                objectName: "patchAdd"
                text: "Add"
                tone: "accent"
                enabled: page.ready && addType.currentIndex >= 0
                onClicked: page.add()
            }
            Item { Layout.fillWidth: true }
            BLButton {
                objectName: "patchRemoveSelected"
                text: page.confirmingRemove ? "Remove " + page.selectedRows.length + "?" : "Remove selected"
                tone: page.confirmingRemove ? "danger" : "quiet"
                enabled: page.ready && page.selectedRows.length > 0
                onClicked: {
                    if (!page.confirmingRemove) {
                        page.confirmingRemove = true
                        return
                    }
                    page.bridge.removeRows(page.selectedRows)
                    page.selectedRows = []
                    page.confirmingRemove = false
                }
            }
        }

        ListView {
            id: list
            objectName: "patchList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            model: page.ready ? page.bridge.fixtureModel : null
            onCountChanged: page.selectedRows = page.selectedRows.filter(r => r < count)

            delegate: Rectangle {
                id: row
                required property int index
                required property var fixtureId
                required property string name
                required property string fixtureTypeId
                required property string modeName
                required property var channels
                required property var patchUniverse
                required property var patchChannel
                required property bool hasConflict
                readonly property string address: patchUniverse + "." + ("00" + patchChannel).slice(-Math.max(3, String(patchChannel).length))

                objectName: "patchRow_" + index
                width: ListView.view.width
                height: rowLayout.implicitHeight + 6
                color: BLTheme.raised
                border.width: 1
                border.color: hasConflict ? BLTheme.warning : BLTheme.border

                RowLayout {
                    id: rowLayout
                    anchors.fill: parent
                    anchors.margins: 3
                    spacing: 6
                    CheckBox {
                        objectName: "patchSelect_" + row.index
                        checked: page.selectedRows.indexOf(row.index) >= 0
                        onToggled: page.toggleRow(row.index, checked)
                    }
                    Label {
                        Layout.preferredWidth: 40
                        horizontalAlignment: Text.AlignRight
                        font.family: uiTypography.familyMono
                        text: row.fixtureId
                    }
                    TextField {
                        objectName: "patchName_" + row.index
                        Layout.preferredWidth: 150
                        text: row.name
                        onEditingFinished: if (text !== row.name) page.bridge.setName(row.index, text)
                    }
                    TextField {
                        objectName: "patchAddress_" + row.index
                        Layout.preferredWidth: 80
                        font.family: uiTypography.familyMono
                        horizontalAlignment: Text.AlignRight
                        text: row.address
                        onEditingFinished: {
                            if (text !== row.address)
                                page.bridge.setPatch(row.index, text)
                            text = Qt.binding(() => row.address)
                        }
                    }
                    TypeBox {
                        objectName: "patchType_" + row.index
                        model: page.catalog
                        // Read from the catalog itself, so that a catalog arriving after the row still names it.
                        currentIndex: page.catalog.findIndex(e => e.fixture_type_id === row.fixtureTypeId)
                        displayText: currentIndex < 0 ? row.fixtureTypeId : page.catalog[currentIndex].label
                        onActivated: page.bridge.setFixtureType(row.index, currentValue)
                    }
                    ComboBox {
                        objectName: "patchMode_" + row.index
                        Layout.preferredWidth: 140
                        readonly property var modes: page.modesOf(row.fixtureTypeId)
                        model: modes.map(m => m.name)
                        currentIndex: model.indexOf(row.modeName)
                        // The type's own count for its mode; the row's only for a mode the catalog lacks.
                        displayText: row.modeName + " (" + (currentIndex >= 0 ? modes[currentIndex].channels : row.channels) + " ch)"
                        onActivated: page.bridge.setMode(row.index, modes[index].name, modes[index].channels)
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }

        Text {
            objectName: "patchError"
            Layout.fillWidth: true
            visible: text !== ""
            text: page.ready ? page.bridge.errorText : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: BLTheme.warning
            font.family: uiTypography.familyUI
            font.pixelSize: 13
        }
    }
}
