import QtQuick
import Brightloom 1.0

// A mesh painting, as MeshLayer.qml loads it once there is a bridge, which registers the type.
HomeMeshPainting {
}
