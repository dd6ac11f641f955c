import QtQuick
import QtQuick.Shapes
import "CorIconShapes.js" as Shapes

// Line icons drawn on a 24-unit grid so they take any theme colour and need no image files.
Item {
    id: icon
    property string name: ""
    property color color: theme.text
    property real size: 18
    property real strokeWidth: 1.8
    property bool filled: false

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    // Every icon of the window shares one table, made once.
    readonly property var names: Shapes.names
    readonly property var shapeList: Shapes.shapes(name)
    // How many shapes the current name draws; 0 for an unknown name.
    readonly property int shapeCount: shapeList.length

    readonly property var drawn: Shapes.paths(name)
    readonly property string label: Shapes.label(name)
    function part(i) { return i < drawn.length ? drawn[i] : null }
    function fills(p) { return !!p && (p.mode === "f" || (p.mode === "o" && icon.filled)) }
    function strokes(p) { return !!p && p.mode !== "f" }

    // Two paths are enough for every icon. Drawn into a layer: the software scene graph
    // leaves a shape unclipped by a scrolling area inside a pop-up, but clips a layer.
    Shape {
        anchors.fill: parent
        visible: icon.drawn.length > 0 && icon.width > 0
        layer.enabled: visible
        layer.smooth: true
        layer.textureSize: Qt.size(Math.ceil(width * Screen.devicePixelRatio), Math.ceil(height * Screen.devicePixelRatio))
        ShapePath {
            id: first
            readonly property var p: icon.part(0)
            scale: Qt.size(icon.width / 24, icon.height / 24)
            strokeColor: icon.strokes(p) ? icon.color : "transparent"
            strokeWidth: icon.strokes(p) ? icon.strokeWidth : -1
            fillColor: icon.fills(p) ? icon.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: first.p ? first.p.path : "" }
        }
        ShapePath {
            id: second
            readonly property var p: icon.part(1)
            scale: Qt.size(icon.width / 24, icon.height / 24)
            strokeColor: icon.strokes(p) ? icon.color : "transparent"
            strokeWidth: icon.strokes(p) ? icon.strokeWidth : -1
            fillColor: icon.fills(p) ? icon.color : "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            PathSvg { path: second.p ? second.p.path : "" }
        }
    }
    // The text some icons write over their shapes (repeat-one's "1").
    Loader {
        active: icon.label !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        y: icon.height * 15 / 24 - height / 2
        sourceComponent: Component {
            Text {
                text: icon.label
                color: icon.color
                font.pixelSize: Math.max(1, icon.height / 3)
                font.bold: true
            }
        }
    }
}
