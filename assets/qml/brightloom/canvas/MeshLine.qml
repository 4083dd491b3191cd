import QtQuick

// One line of a mesh web from (ax, ay) to (bx, by), in the pixels of the surface it is drawn on.
Rectangle {
    property real ax: 0
    property real ay: 0
    property real bx: 0
    property real by: 0
    readonly property real dx: bx - ax
    readonly property real dy: by - ay

    x: ax
    y: ay - height / 2
    width: Math.sqrt(dx * dx + dy * dy)
    height: 1.5
    antialiasing: true
    transformOrigin: Item.Left
    rotation: Math.atan2(dy, dx) * 180 / Math.PI
}
