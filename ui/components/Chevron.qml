import QtQuick
import QtQuick.Shapes

// The profile selector's downward chevron: an open polyline in a 12 x 7 view box.
Shape {
    implicitWidth: 12
    implicitHeight: 7
    width: 12
    height: 7

    ShapePath {
        strokeColor: "#70798a"
        strokeWidth: 1.5
        fillColor: "transparent"
        capStyle: ShapePath.RoundCap
        joinStyle: ShapePath.RoundJoin
        startX: 1
        startY: 1
        PathLine { x: 6; y: 6 }
        PathLine { x: 11; y: 1 }
    }
}
