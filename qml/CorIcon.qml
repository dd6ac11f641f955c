import QtQuick
import Corvane.Drawing
import "CorIconPaths.js" as Paths

// Line icons drawn on a 24-unit grid so they take any theme colour and need no image files.
// Each look is painted once and shown by every icon that has it (app/line_icon.h); the table
// of paths is CorIconPaths.js.
CorLineIcon {
    id: icon
    property string name: ""
    property real size: 18
    color: theme.text

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    shapes: Paths.shapesOf(name)
    readonly property var names: Paths.NAMES
    // How many shapes the current name draws; 0 for an unknown name.
    readonly property int shapeCount: shapes.length
}
