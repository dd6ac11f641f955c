import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    property color backcol: theme.surface
    property color forecol: theme.text

    readonly property bool isAccent: Qt.colorEqual(backcol, theme.accent)
    readonly property bool isDanger: Qt.colorEqual(backcol, theme.danger)
    readonly property bool isClear: backcol.a === 0

    hoverEnabled: true
    padding: 8
    opacity: enabled ? 1 : 0.45
    font.pixelSize: 13
    font.weight: Font.DemiBold

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.forecol
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: theme.radius
        color: control.isAccent || control.isDanger ? "transparent"
             : control.isClear ? (control.hovered ? theme.surfaceAlt : "transparent")
             : (control.hovered ? theme.surfaceAlt : control.backcol)
        border.width: control.isAccent || control.isDanger || control.isClear ? 0 : 1
        border.color: theme.border
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: control.isAccent
            gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: control.hovered ? Qt.lighter(theme.accent, 1.08) : theme.accent }
            GradientStop { position: 1; color: control.hovered ? Qt.lighter(theme.accent2, 1.08) : theme.accent2 }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: control.isDanger
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: theme.danger }
                GradientStop { position: 1; color: Qt.darker(theme.danger, 1.15) }
            }
        }
    }
}
