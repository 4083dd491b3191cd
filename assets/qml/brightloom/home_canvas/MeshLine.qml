import QtQuick

// One line of a mesh web in canvas fractions, drawn in the pixels of a surface sx by sy: `seg` holds
// its start (x, y) and its run to the other end (width, height). The line is placed by one function
// run whenever its ends or the surface change, not by a binding per coordinate: a drag moves every
// line of a mesh at each pointer event, and one evaluation per line is what that costs.
Rectangle {
    property rect seg: Qt.rect(0, 0, 0, 0)
    property real sx: 1
    property real sy: 1

    function place() {
        const s = seg
        const px = s.width * sx
        const py = s.height * sy
        x = s.x * sx
        y = s.y * sy - height / 2
        width = Math.sqrt(px * px + py * py)
        rotation = Math.atan2(py, px) * 180 / Math.PI
    }
    onSegChanged: place()
    onSxChanged: place()
    onSyChanged: place()
    Component.onCompleted: place()

    height: 1.5
    antialiasing: true
    transformOrigin: Item.Left
}
