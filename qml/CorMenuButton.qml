import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    property string iconName: ""
    property color textColor: theme.text

    hoverEnabled: true
    width: parent ? parent.width : implicitWidth
    implicitHeight: 32
    padding: 0

    contentItem: Item {
        implicitWidth: row.implicitWidth + 20
        Row {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 10
            CorIcon {
                id: glyph
                visible: control.iconName.length > 0
                name: control.iconName
                size: 16
                color: control.textColor
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                width: parent.width - (glyph.visible ? glyph.width + parent.spacing : 0)
                text: control.text
                horizontalAlignment: Text.AlignLeft  // mirrored right to left, whatever the text
                font.pixelSize: 13
                font.weight: Font.Medium
                color: control.textColor
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    background: Rectangle {
        radius: theme.radius - 2
        color: control.hovered ? theme.surfaceAlt : "transparent"
    }
}
