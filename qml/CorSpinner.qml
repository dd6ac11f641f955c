import QtQuick

Item {
    id: spinner
    property color color: theme.accent
    property real size: 16
    property real lineWidth: 2
    property bool running: true

    width: size
    height: size

    Canvas {
        id: canvas
        anchors.fill: parent
        // As in CorIcon: an ask to paint that comes before the canvas can is dropped.
        Component.onCompleted: requestPaint()
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            var r = (Math.min(width, height) - spinner.lineWidth) / 2
            ctx.lineWidth = spinner.lineWidth
            ctx.lineCap = "round"
            ctx.strokeStyle = Qt.rgba(spinner.color.r, spinner.color.g, spinner.color.b, 0.25)
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, 0, 2 * Math.PI)
            ctx.stroke()
            ctx.strokeStyle = spinner.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, r, -Math.PI / 2, 0.45 * Math.PI)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.running && spinner.visible
        }
    }
    onColorChanged: canvas.requestPaint()
    onSizeChanged: canvas.requestPaint()
}
