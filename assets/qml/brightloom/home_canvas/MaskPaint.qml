import QtQuick
import Brightloom 1.0
import brightloom 1.0

// A run of the masks painted in one item, in the look of an unselected box of MaskLayer. A file of
// its own, loaded by the layer once it has masks to paint: the painted item's type comes with the
// canvas bridge, and a window without one still loads the layer.
CanvasMaskPaint {
    visible: to > from
    fillColor: Qt.rgba(0, 0, 0, 0.35)
    borderColor: BLTheme.text
    featherColor: Qt.rgba(1, 1, 1, 0.3)
    textColor: BLTheme.text
    font.family: uiTypography.familyUI
    font.pixelSize: 11
}
