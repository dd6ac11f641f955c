import QtQuick
import QtQuick.Controls.Basic

ToolButton {
    id: control
    property string iconName: ""
    property bool collapsed: false
    property string badge: ""

    hoverEnabled: true
    implicitHeight: 40
    leftPadding: collapsed ? 0 : 10
    rightPadding: collapsed ? 0 : 10
    opacity: enabled ? 1 : 0.4

    ToolTip.visible: collapsed && hovered
    ToolTip.delay: 400
    ToolTip.text: text

    contentItem: Item {
        implicitHeight: 40
        Row {
            id: row
            spacing: 11
            anchors.verticalCenter: parent.verticalCenter
            // Right to left the badge sits on the left, so the row starts after it.
            x: control.collapsed ? (parent.width - glyph.width) / 2
                                 : control.mirrored && pill.visible ? pill.width + 8 : 0
            width: control.collapsed ? glyph.width
                                     : parent.width - (pill.visible ? pill.width + 8 : 0)
            CorIcon {
                id: glyph
                name: control.iconName
                size: 19
                color: control.checked ? theme.accent : theme.text
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                visible: !control.collapsed
                width: Math.max(0, row.width - glyph.width - row.spacing)
                text: control.text
                horizontalAlignment: Text.AlignLeft  // mirrored right to left, whatever the text
                font.pixelSize: 13
                font.weight: control.checked ? Font.DemiBold : Font.Medium
                color: control.checked ? theme.accent : theme.text
                // A long label ("Sauvegarde et synchronisation", with a badge beside it) takes a
                // second line inside the entry's 40 px before it elides.
                wrapMode: Text.Wrap
                maximumLineCount: 2
                lineHeight: 0.9
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Rectangle {
            id: pill
            objectName: "badgePill"
            visible: !control.collapsed && control.badge.length > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            height: 18
            radius: 9
            width: badgeText.implicitWidth + 12
            color: theme.accentSoft
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: control.badge
                font.pixelSize: 10
                font.bold: true
                color: theme.accent
            }
        }
    }

    background: Rectangle {
        radius: theme.radius + 2
        color: control.checked ? theme.accentSoft : control.hovered ? theme.surfaceAlt : "transparent"
        Rectangle {
            visible: control.checked
            x: control.mirrored ? parent.width + 5 : -8
            width: 3
            height: parent.height - 16
            radius: 1.5
            anchors.verticalCenter: parent.verticalCenter
            color: theme.accent
        }
    }
}
