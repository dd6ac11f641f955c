import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    opacity: enabled ? 1 : 0.45
    font.pixelSize: 13
    font.weight: Font.DemiBold

    contentItem: Row {
        spacing: 7
        Text {
            width: parent.width - arrow.width - parent.spacing
            height: parent.height
            text: control.text
            font: control.font
            color: theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        CorIcon {
            id: arrow
            name: "external"
            size: 13
            color: theme.muted
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: theme.radius
        color: control.hovered ? theme.surfaceAlt : "transparent"
        border.width: 1
        border.color: theme.border
    }
}
