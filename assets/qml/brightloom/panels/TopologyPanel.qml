import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import brightloom 1.0

// The plan view of fixtures and trackers: trackers on top in their colours, fixtures below, a line
// from each fixture to the tracker it follows. Drag a fixture onto a tracker to assign it; drag a
// node elsewhere to move it; a click selects a fixture (for the selected-fixture panel) or a
// tracker, a click on the empty plan clears the selection. Esc cancels a drag in progress.
//
// Only the last nodes of each kind, drawn on top of the others, are items of their own. The ones
// beneath are painted, in the same look and order, and a press on one of them lifts it into a
// stand-in node that is dragged as the items are: a show of thousands of fixtures costs its
// painting, not a QML item per node.
Item {
    id: panel
    objectName: "topologyPanel"

    property var bridge: homeTopologyBridge
    // The node being dragged, its place before the drag, and whether Esc cancelled it.
    property Item dragged: null
    property real dragStartX: 0
    property real dragStartY: 0
    property bool dragCancelled: false

    // How many nodes of each kind, the last ones, are items.
    readonly property int itemNodes: 64
    // The bridge's lists as JS arrays, read once per change and only while the panel shows.
    readonly property var fixtureData: visible ? Array.from(bridge.fixtureNodeList) : []
    readonly property var trackerData: visible ? Array.from(bridge.trackerNodeList) : []
    readonly property var trackerColors: visible ? bridge.trackerColorMap : ({})
    readonly property int paintedFixtures: painted(fixtureData)
    readonly property int paintedTrackers: painted(trackerData)
    // Where each painted node is drawn in plan pixels, four numbers (x, y, width, height) per node.
    // Bindings: whole whenever the lists, the plan's size or the fonts change, before any paint or
    // hit test reads them.
    readonly property var paintedFixtureRects: placeNodes(fixtureData, true, plan.width, plan.height, fixtureFont.font)
    readonly property var paintedTrackerRects: placeNodes(trackerData, false, plan.width, plan.height, trackerFont.font)

    implicitWidth: 260
    implicitHeight: 520

    component Label: Text {
        textFormat: Text.PlainText
        color: BLTheme.text
        elide: Text.ElideRight
        font.family: uiTypography.familyUI
        font.pixelSize: 12
    }

    // The labels' fonts, measured as the nodes' Labels lay them out.
    FontMetrics { id: fixtureFont; font.family: uiTypography.familyUI; font.pixelSize: 12 }
    FontMetrics { id: trackerFont; font.family: uiTypography.familyUI; font.pixelSize: 12; font.weight: Font.DemiBold }
    // The family as the painting names it: the painter takes only an installed family, where a Label
    // falls back to the sans-serif default.
    readonly property bool uiFamilyInstalled: Qt.fontFamilies().indexOf(uiTypography.familyUI) >= 0
    readonly property string paintedFamily: uiFamilyInstalled ? "\"" + uiTypography.familyUI + "\"" : "sans-serif"
    // The painter fills the glyphs' bare outlines, which come out thinner than the UI font's glyphs in
    // a Label: an outline this wide in the text's colour gives them the Label's weight.
    readonly property real paintedTextOutline: uiFamilyInstalled ? 0.6 : 0
    function paintLabel(ctx, text, x, y) {
        ctx.fillText(text, x, y)
        if (panel.paintedTextOutline > 0) {
            ctx.lineWidth = panel.paintedTextOutline
            ctx.strokeStyle = ctx.fillStyle
            ctx.strokeText(text, x, y)
        }
    }

    function trackerColor(name) {
        const c = panel.trackerColors[name]
        return c !== undefined ? c : BLTheme.muted
    }
    // A node's width around its label, for the items and the painting alike.
    function fixtureWidth(labelWidth) { return Math.max(56, labelWidth + 14) }
    function trackerWidth(labelWidth) { return Math.max(BLTheme.control + 8, labelWidth + 16) }
    // How many of a list's nodes, the first ones, are painted.
    function painted(nodes) { return Math.max(0, nodes.length - itemNodes) }
    function placeNodes(nodes, isFixture, w, h, font) {
        const count = painted(nodes)
        const rects = new Float64Array(4 * count)
        const nodeHeight = isFixture ? BLTheme.control : BLTheme.control + 4
        const metrics = isFixture ? fixtureFont : trackerFont
        for (let i = 0; i < count; ++i) {
            const n = nodes[i]
            const labelWidth = Math.ceil(metrics.advanceWidth(n.name))
            const nodeWidth = isFixture ? fixtureWidth(labelWidth) : trackerWidth(labelWidth)
            rects[4 * i] = plan.inside(n.x * w - nodeWidth / 2, nodeWidth, w)
            rects[4 * i + 1] = plan.inside(n.y * h - nodeHeight / 2, nodeHeight, h)
            rects[4 * i + 2] = nodeWidth
            rects[4 * i + 3] = nodeHeight
        }
        return rects
    }
    function rectHolds(rects, i, px, py) {
        const x = rects[4 * i], y = rects[4 * i + 1]
        return px >= x && px <= x + rects[4 * i + 2] && py >= y && py <= y + rects[4 * i + 3]
    }
    // The topmost painted node under a point of the plan, or -1.
    function paintedAt(rects, count, px, py) {
        for (let i = count - 1; i >= 0; --i)
            if (rectHolds(rects, i, px, py))
                return i
        return -1
    }
    // The tracker node under a point of the plan, or "": the first in the list that holds it.
    function trackerAt(px, py) {
        const rects = panel.paintedTrackerRects
        for (let i = 0; i < panel.paintedTrackers; ++i)
            if (rectHolds(rects, i, px, py))
                return panel.trackerData[i].name
        for (let i = 0; i < trackerNodes.count; ++i) {
            const node = trackerNodes.itemAt(i)
            if (node && px >= node.x && px <= node.x + node.width && py >= node.y && py <= node.y + node.height)
                return node.nodeName
        }
        return ""
    }
    // A painted node into its stand-in, where the painting had it; the painting leaves it out.
    function lift(proxy, record, index) {
        proxy.record = record
        proxy.paintedIndex = index
        proxy.x = plan.inside(record.x * plan.width - proxy.width / 2, proxy.width, plan.width)
        proxy.y = plan.inside(record.y * plan.height - proxy.height / 2, proxy.height, plan.height)
    }
    // A stand-in back into the painting; the items are left alone.
    function settle(node) {
        if (node === fixtureProxy || node === trackerProxy) {
            node.record = null
            node.paintedIndex = -1
        }
    }
    function beginDrag(node) {
        panel.dragged = node
        panel.dragStartX = node.x
        panel.dragStartY = node.y
        panel.dragCancelled = false
        panel.forceActiveFocus()
    }
    function cancelDrag() {
        if (!panel.dragged || panel.dragCancelled)
            return
        panel.dragCancelled = true
        panel.dragged.x = panel.dragStartX
        panel.dragged.y = panel.dragStartY
    }
    // What a released drag means: an assignment when a fixture lands on a tracker, else a move.
    // Deferred, as the bridge's answer rebuilds the nodes, this one among them; a stand-in goes
    // back into the painting with that answer.
    function endDrag(node, isFixture) {
        const cancelled = panel.dragCancelled
        panel.dragged = null
        if (cancelled) {
            panel.settle(node)
            return
        }
        const cx = node.x + node.width / 2
        const cy = node.y + node.height / 2
        const moved = Math.abs(node.x - panel.dragStartX) + Math.abs(node.y - panel.dragStartY) > 2
        if (!moved) {
            panel.settle(node)
            return
        }
        const id = node.nodeName
        const tracker = isFixture ? panel.trackerAt(cx, cy) : ""
        if (tracker !== "") {
            node.x = panel.dragStartX
            node.y = panel.dragStartY
            Qt.callLater(function() {
                panel.bridge.assignFixture(id, tracker)
                panel.settle(node)
            })
            return
        }
        const nx = cx / plan.width
        const ny = cy / plan.height
        Qt.callLater(function() {
            if (isFixture)
                panel.bridge.setFixtureNodePos(id, nx, ny)
            else
                panel.bridge.setTrackerNodePos(id, nx, ny)
            panel.bridge.commitPositions()
            panel.settle(node)
        })
    }

    Keys.onEscapePressed: panel.cancelDrag()

    // One node of each kind: a Repeater's items and the stand-ins of painted nodes. `record` is the
    // node's entry of the bridge's list.
    component TrackerNode: Rectangle {
        id: trackerNode
        property var record: null
        readonly property string nodeName: record ? record.name : ""
        readonly property bool selected: nodeName !== "" && panel.bridge.selectedTrackerName === nodeName
        objectName: nodeName !== "" ? "trackerNode_" + nodeName : ""
        width: panel.trackerWidth(trackerLabel.implicitWidth)
        height: BLTheme.control + 4
        radius: height / 2
        z: panel.dragged === trackerNode ? 3 : 1
        color: record ? Qt.rgba(record.r / 255, record.g / 255, record.b / 255, 0.9) : "transparent"
        border.width: selected ? 2 : 0
        border.color: BLTheme.text
        Label {
            id: trackerLabel
            anchors.centerIn: parent
            text: trackerNode.nodeName
            color: "#0f1115"
            font.weight: Font.DemiBold
        }
        MouseArea {
            anchors.fill: parent
            drag.target: trackerNode
            drag.smoothed: false
            drag.minimumX: 2
            drag.maximumX: plan.width - trackerNode.width - 2
            drag.minimumY: 2
            drag.maximumY: plan.height - trackerNode.height - 2
            // Closed too while the node is a stand-in that another area drags.
            cursorShape: pressed || panel.dragged === trackerNode ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: {
                panel.beginDrag(trackerNode)
                panel.bridge.selectTrackerName(trackerNode.nodeName)
            }
            onReleased: panel.endDrag(trackerNode, false)
            onCanceled: { panel.cancelDrag(); panel.dragged = null; panel.settle(trackerNode) }
        }
    }
    component FixtureNode: Rectangle {
        id: fixtureNode
        property var record: null
        readonly property string nodeName: record ? record.fixtureId : ""
        readonly property bool selected: nodeName !== "" && panel.bridge.selectedFixtureId === nodeName
        objectName: nodeName !== "" ? "fixtureNode_" + nodeName : ""
        width: panel.fixtureWidth(fixtureLabel.implicitWidth)
        height: BLTheme.control
        radius: 4
        z: panel.dragged === fixtureNode ? 3 : 2
        color: selected ? BLTheme.accent : BLTheme.raised
        border.width: 2
        border.color: record && record.tracker !== "" ? panel.trackerColor(record.tracker) : BLTheme.border
        Label {
            id: fixtureLabel
            anchors.centerIn: parent
            text: fixtureNode.record ? fixtureNode.record.name : ""
        }
        MouseArea {
            anchors.fill: parent
            drag.target: fixtureNode
            drag.smoothed: false
            drag.minimumX: 2
            drag.maximumX: plan.width - fixtureNode.width - 2
            drag.minimumY: 2
            drag.maximumY: plan.height - fixtureNode.height - 2
            // Closed too while the node is a stand-in that another area drags.
            cursorShape: pressed || panel.dragged === fixtureNode ? Qt.ClosedHandCursor : Qt.OpenHandCursor
            onPressed: {
                panel.beginDrag(fixtureNode)
                panel.bridge.selectFixtureId(fixtureNode.nodeName)
            }
            onReleased: panel.endDrag(fixtureNode, true)
            onCanceled: { panel.cancelDrag(); panel.dragged = null; panel.settle(fixtureNode) }
        }
    }

    // Presses on the painted nodes of one kind, topmost first; a press elsewhere goes on to what lies
    // beneath. The pressed node's stand-in is dragged as an item's own area drags it.
    component PaintedNodePresses: MouseArea {
        required property Item proxy
        required property bool forFixtures
        // The painted node under the pointer, or -1.
        function nodeAt(px, py) {
            return forFixtures ? panel.paintedAt(panel.paintedFixtureRects, panel.paintedFixtures, px, py)
                               : panel.paintedAt(panel.paintedTrackerRects, panel.paintedTrackers, px, py)
        }
        // Whether the pointer is over a painted node of either kind: the fixtures' layer, the upper
        // one, follows it for both.
        property bool overNode: false
        anchors.fill: parent
        hoverEnabled: forFixtures
        // The hand over a painted node, as over an item; elsewhere no cursor of its own, so that what
        // lies beneath shows its own.
        cursorShape: pressed ? Qt.ClosedHandCursor : overNode ? Qt.OpenHandCursor : undefined
        onPositionChanged: (mouse) => {
            if (!pressed && forFixtures)
                overNode = panel.paintedAt(panel.paintedFixtureRects, panel.paintedFixtures, mouse.x, mouse.y) >= 0
                           || panel.paintedAt(panel.paintedTrackerRects, panel.paintedTrackers, mouse.x, mouse.y) >= 0
        }
        onExited: overNode = false
        drag.target: proxy
        drag.smoothed: false
        drag.minimumX: 2
        drag.maximumX: plan.width - proxy.width - 2
        drag.minimumY: 2
        drag.maximumY: plan.height - proxy.height - 2
        onPressed: (mouse) => {
            const i = nodeAt(mouse.x, mouse.y)
            if (i < 0) {
                mouse.accepted = false
                return
            }
            panel.lift(proxy, forFixtures ? panel.fixtureData[i] : panel.trackerData[i], i)
            panel.beginDrag(proxy)
            if (forFixtures)
                panel.bridge.selectFixtureId(proxy.nodeName)
            else
                panel.bridge.selectTrackerName(proxy.nodeName)
        }
        onReleased: panel.endDrag(proxy, forFixtures)
        onCanceled: { panel.cancelDrag(); panel.dragged = null; panel.settle(proxy) }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Rectangle {
            id: plan
            objectName: "topologyPlan"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(width, 320)
            color: BLTheme.background
            border.color: BLTheme.border
            radius: 4
            clip: true

            // A node at the plan's edge is drawn whole, inside the border: shifted by at most half its
            // size, it still covers the point its line ends at.
            function inside(at, size, span) { return Math.max(2, Math.min(span - size - 2, at)) }

            MouseArea {
                anchors.fill: parent
                onClicked: panel.bridge.clearSelection()
            }

            Canvas {
                id: links
                objectName: "topologyLinks"
                anchors.fill: parent
                // What the picture is made of; any change repaints it.
                readonly property var paintedFrom: [panel.fixtureData, panel.trackerData]
                onPaintedFromChanged: requestPaint()
                onWidthChanged: requestPaint()
                onHeightChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.lineWidth = 1.5
                    const at = {}
                    for (const t of panel.trackerData)
                        at[t.name] = t
                    // The lines of fixtures stacked at one place to one tracker lie on one another: they
                    // are drawn as one line as opaque as the stack, each copy letting a fifth of what
                    // is beneath through, in the place of the topmost copy.
                    const lines = new Map()
                    for (const f of panel.fixtureData) {
                        if (!at[f.tracker])
                            continue
                        const key = f.x + "," + f.y + "," + f.tracker
                        const line = lines.get(key)
                        lines.delete(key)
                        lines.set(key, {f: f, copies: line ? line.copies + 1 : 1})
                    }
                    for (const line of lines.values()) {
                        const f = line.f
                        const t = at[f.tracker]
                        ctx.strokeStyle = Qt.rgba(t.r / 255, t.g / 255, t.b / 255, 1 - Math.pow(0.2, line.copies))
                        ctx.beginPath()
                        ctx.moveTo(f.x * width, f.y * height)
                        ctx.lineTo(t.x * width, t.y * height)
                        ctx.stroke()
                    }
                }
            }

            // The painted trackers, above the links and beneath the tracker items.
            Canvas {
                id: paintedTrackers
                objectName: "topologyPaintedTrackers"
                anchors.fill: parent
                readonly property var paintedFrom: [panel.trackerData, panel.paintedTrackerRects,
                                                    trackerProxy.paintedIndex, panel.bridge.selectedTrackerName]
                onPaintedFromChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const count = panel.paintedTrackers
                    if (count === 0)
                        return
                    const trackers = panel.trackerData
                    const rects = panel.paintedTrackerRects
                    const selected = panel.bridge.selectedTrackerName
                    ctx.font = "600 12px " + panel.paintedFamily
                    ctx.textAlign = "center"
                    ctx.textBaseline = "alphabetic"
                    ctx.lineWidth = 2
                    const baseline = -trackerFont.height / 2 + trackerFont.ascent
                    const lifted = trackerProxy.paintedIndex
                    const liftedName = trackerProxy.nodeName
                    for (let i = 0; i < count; ++i) {
                        const t = trackers[i]
                        if (i === lifted && t.name === liftedName)
                            continue
                        const x = rects[4 * i], y = rects[4 * i + 1], w = rects[4 * i + 2], h = rects[4 * i + 3]
                        const r = h / 2
                        const fill = Qt.rgba(t.r / 255, t.g / 255, t.b / 255, 0.9)
                        if (t.name === selected) {
                            // The ring over what is beneath, the translucent fill within it.
                            ctx.strokeStyle = BLTheme.text
                            ctx.beginPath()
                            ctx.roundedRect(x + 1, y + 1, w - 2, h - 2, r - 1, r - 1)
                            ctx.stroke()
                            ctx.fillStyle = fill
                            ctx.beginPath()
                            ctx.roundedRect(x + 2, y + 2, w - 4, h - 4, r - 2, r - 2)
                            ctx.fill()
                        } else {
                            ctx.fillStyle = fill
                            ctx.beginPath()
                            ctx.roundedRect(x, y, w, h, r, r)
                            ctx.fill()
                        }
                        ctx.fillStyle = "#0f1115"
                        panel.paintLabel(ctx, t.name, x + w / 2, y + h / 2 + baseline)
                        ctx.lineWidth = 2
                    }
                }
            }

            PaintedNodePresses {
                z: 0.5
                proxy: trackerProxy
                forFixtures: false
            }

            Repeater {
                id: trackerNodes
                model: panel.trackerData.slice(panel.painted(panel.trackerData))
                delegate: TrackerNode {
                    required property var modelData
                    record: modelData
                    x: plan.inside(modelData.x * plan.width - width / 2, width, plan.width)
                    y: plan.inside(modelData.y * plan.height - height / 2, height, plan.height)
                }
            }

            // The painted fixtures: above every tracker, beneath the fixture items.
            Canvas {
                id: paintedFixtures
                objectName: "topologyPaintedFixtures"
                anchors.fill: parent
                z: 1.5
                readonly property var paintedFrom: [panel.fixtureData, panel.paintedFixtureRects,
                                                    fixtureProxy.paintedIndex, panel.trackerColors,
                                                    panel.bridge.selectedFixtureId]
                onPaintedFromChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const count = panel.paintedFixtures
                    if (count === 0)
                        return
                    const fixtures = panel.fixtureData
                    const rects = panel.paintedFixtureRects
                    const lifted = fixtureProxy.paintedIndex
                    const liftedId = fixtureProxy.nodeName
                    // Fixtures are opaque: one wholly inside a later one at the same place is hidden by
                    // it and left out, so a stack of them (the default grid's last row holds all the
                    // fixtures past its first rows) costs its top one. The lifted one hides nothing.
                    const drawn = new Uint8Array(count)
                    const widestAbove = new Map()
                    for (let i = count - 1; i >= 0; --i) {
                        const f = fixtures[i]
                        if (i === lifted && f.fixtureId === liftedId)
                            continue
                        const x = rects[4 * i], y = rects[4 * i + 1], w = rects[4 * i + 2], h = rects[4 * i + 3]
                        const place = f.x + "," + f.y
                        const above = widestAbove.get(place)
                        if (above && above[0] <= x && above[1] <= y && above[0] + above[2] >= x + w
                                && above[1] + above[3] >= y + h)
                            continue
                        drawn[i] = 1
                        if (!above || w > above[2])
                            widestAbove.set(place, [x, y, w, h])
                    }
                    const selected = panel.bridge.selectedFixtureId
                    ctx.font = "12px " + panel.paintedFamily
                    ctx.textAlign = "center"
                    ctx.textBaseline = "alphabetic"
                    const baseline = -fixtureFont.height / 2 + fixtureFont.ascent
                    for (let i = 0; i < count; ++i) {
                        if (!drawn[i])
                            continue
                        const f = fixtures[i]
                        const x = rects[4 * i], y = rects[4 * i + 1], w = rects[4 * i + 2], h = rects[4 * i + 3]
                        // The border as a rounded rectangle, the fill within it, as a Rectangle draws them.
                        ctx.fillStyle = f.tracker !== "" ? panel.trackerColor(f.tracker) : BLTheme.border
                        ctx.beginPath()
                        ctx.roundedRect(x, y, w, h, 4, 4)
                        ctx.fill()
                        ctx.fillStyle = f.fixtureId === selected ? BLTheme.accent : BLTheme.raised
                        ctx.beginPath()
                        ctx.roundedRect(x + 2, y + 2, w - 4, h - 4, 2, 2)
                        ctx.fill()
                        ctx.fillStyle = BLTheme.text
                        panel.paintLabel(ctx, f.name, x + w / 2, y + h / 2 + baseline)
                    }
                }
            }

            PaintedNodePresses {
                z: 1.5
                proxy: fixtureProxy
                forFixtures: true
            }

            Repeater {
                id: fixtureNodes
                model: panel.fixtureData.slice(panel.painted(panel.fixtureData))
                delegate: FixtureNode {
                    required property var modelData
                    record: modelData
                    x: plan.inside(modelData.x * plan.width - width / 2, width, plan.width)
                    y: plan.inside(modelData.y * plan.height - height / 2, height, plan.height)
                }
            }

            // The stand-ins of painted nodes, shown while one is lifted: the node's index in its list then.
            TrackerNode {
                id: trackerProxy
                property int paintedIndex: -1
                visible: record !== null
            }
            FixtureNode {
                id: fixtureProxy
                property int paintedIndex: -1
                visible: record !== null
            }

            Label {
                anchors.centerIn: parent
                visible: panel.fixtureData.length === 0 && panel.trackerData.length === 0
                text: "No fixtures patched and no trackers"
                color: BLTheme.muted
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                objectName: "topologySelection"
                Layout.fillWidth: true
                // The fixture's name; "Fixture " and its id only when it has none.
                text: panel.bridge.selectedFixtureId !== ""
                      ? (panel.bridge.selectedFixtureName !== "" ? panel.bridge.selectedFixtureName
                                                                 : "Fixture " + panel.bridge.selectedFixtureId)
                      : panel.bridge.selectedTrackerName !== "" ? "Tracker " + panel.bridge.selectedTrackerName
                      : "Drag a fixture onto a tracker to assign it."
                color: BLTheme.muted
                wrapMode: Text.Wrap
            }
            BLButton {
                objectName: "unassignButton"
                text: "Unassign"
                tone: "quiet"
                visible: panel.bridge.selectedFixtureId !== ""
                onClicked: panel.bridge.assignFixture(panel.bridge.selectedFixtureId, "")
            }
        }

        ListView {
            id: fixtureList
            objectName: "topologyFixtureList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.bridge.fixtureModel
            delegate: Rectangle {
                id: entry
                required property string fixtureId
                required property string name
                required property string tracker
                objectName: "topologyFixtureRow_" + fixtureId
                width: fixtureList.width
                height: BLTheme.control
                color: panel.bridge.selectedFixtureId === fixtureId ? BLTheme.raised : "transparent"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    Label { text: entry.name; Layout.fillWidth: true }
                    Rectangle {
                        visible: entry.tracker !== ""
                        width: 8; height: 8; radius: 4
                        color: panel.trackerColor(entry.tracker)
                    }
                    Label {
                        text: entry.tracker !== "" ? entry.tracker : "—"
                        color: entry.tracker !== "" ? BLTheme.text : BLTheme.muted
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: panel.bridge.selectFixtureId(entry.fixtureId)
                }
            }
        }
    }
}
