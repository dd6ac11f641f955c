import QtQuick
import QtQuick.Controls.Basic

// Round picture with a letter fallback. The software scene graph clips only to rectangles,
// so the circle is cut on a canvas.
Item {
    id: pic
    property string source: ""
    property string letter: ""
    property real letterSize: 15
    readonly property bool showsPicture: source.length > 0 && img.status === Image.Ready
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: theme.accentSoft
    }
    Text {
        anchors.centerIn: parent
        visible: !pic.showsPicture
        text: pic.letter
        font.pixelSize: pic.letterSize
        font.bold: true
        font.family: theme.fontDisplay
        color: theme.accent
    }
    Image {
        id: img
        visible: false
        asynchronous: true
        source: pic.source
        onStatusChanged: picCanvas.requestPaint()
    }
    Canvas {
        id: picCanvas
        anchors.fill: parent
        // As in CorIcon: an ask to paint that comes before the canvas can is dropped.
        Component.onCompleted: requestPaint()
        visible: pic.showsPicture
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            if (!pic.showsPicture || img.implicitWidth <= 0 || img.implicitHeight <= 0)
                return
            var side = Math.min(img.implicitWidth, img.implicitHeight)
            ctx.save()
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.min(width, height) / 2, 0, 2 * Math.PI)
            ctx.closePath()
            ctx.clip()
            ctx.drawImage(img, (img.implicitWidth - side) / 2, (img.implicitHeight - side) / 2, side, side,
                          0, 0, width, height)
            ctx.restore()
        }
    }
}
