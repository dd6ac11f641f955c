import QtQuick
import QtQuick.Shapes
import "CorText.js" as CorText

// Over the page while files are dragged onto it: a dashed frame, an upload icon and where
// the files will go.
Rectangle {
    id: overlay
    // The folder's label in "Drop to upload to %1".
    property string folderLabel: ""
    color: Qt.rgba(theme.bg.r, theme.bg.g, theme.bg.b, 0.9)

    Shape {
        id: frame
        objectName: "dropFrame"
        anchors.fill: parent
        anchors.margins: 16
        readonly property real r: 19
        readonly property real w: width
        readonly property real h: height
        ShapePath {
            objectName: "dropFramePath"
            strokeColor: theme.accent
            strokeWidth: 2
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In line widths: dashes of 8 px with gaps of 7 px.
            dashPattern: [4, 3.5]
            startX: frame.r
            startY: 1
            PathLine { x: frame.w - frame.r; y: 1 }
            PathArc { x: frame.w - 1; y: frame.r; radiusX: frame.r - 1; radiusY: frame.r - 1 }
            PathLine { x: frame.w - 1; y: frame.h - frame.r }
            PathArc { x: frame.w - frame.r; y: frame.h - 1; radiusX: frame.r - 1; radiusY: frame.r - 1 }
            PathLine { x: frame.r; y: frame.h - 1 }
            PathArc { x: 1; y: frame.h - frame.r; radiusX: frame.r - 1; radiusY: frame.r - 1 }
            PathLine { x: 1; y: frame.r }
            PathArc { x: frame.r; y: 1; radiusX: frame.r - 1; radiusY: frame.r - 1 }
        }
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        CorIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "upload"; size: 36; color: theme.accent }
        Text {
            objectName: "dropTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: CorText.fill(i18n.t("Drop to upload to %1"), [overlay.folderLabel])
            font.pixelSize: 17
            font.weight: Font.DemiBold
            color: theme.text
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: i18n.t("Release to start uploading.")
            font.pixelSize: 13
            color: theme.muted
        }
    }
}
