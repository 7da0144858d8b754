pragma ComponentBehavior: Bound

import QtQuick
import Tarvonel

// A soft drop shadow under a popup's box, built from translucent rounded rectangles that grow
// outwards, so the software scene graph draws it too (it has no shader effects).
Item {
    id: shadow

    // How far the shadow is moved down from the box.
    property real offset: 6
    property real radius: Theme.popupRadius
    // It fades out over 9 px beyond the box's edges, about half the blur, in four steps: few
    // enough that each layer's opacity survives the software renderer's 8-bit blending evenly.
    readonly property int layers: 4
    readonly property real step: 2.25

    Repeater {
        model: shadow.layers
        Rectangle {
            id: layer
            required property int index
            readonly property real grow: (layer.index + 1) * shadow.step

            x: -layer.grow
            y: shadow.offset - layer.grow
            width: shadow.width + 2 * layer.grow
            height: shadow.height + 2 * layer.grow
            radius: shadow.radius + layer.grow
            // Neutral black: a tint would be lost at these opacities in the rounded corners
            // (the software renderer blends them in 8-bit premultiplied colour).
            color: "#000000"
            opacity: 0.03
        }
    }
}
