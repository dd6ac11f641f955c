import QtQuick
import QtQuick.Controls.Basic

Button {
    id: control
    property string variant: "secondary"
    property string iconName: ""
    property real iconSize: 15
    property bool compact: false
    property color textColor: variant === "primary" ? "#ffffff"
                            : variant === "danger" ? theme.danger
                            : variant === "soft" ? theme.accent
                            : variant === "ghost" ? theme.muted
                            : theme.text

    readonly property bool hasText: text.length > 0
    hoverEnabled: true
    implicitHeight: compact ? 28 : 34
    implicitWidth: Math.max(compact ? 28 : 36,
                            naturalWidth + (hasText ? (compact ? 20 : 26) : (compact ? 12 : 16)))
    leftPadding: hasText ? (compact ? 10 : 13) : (compact ? 6 : 8)
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    opacity: enabled ? 1 : 0.45
    font.pixelSize: compact ? 12 : 12.5
    font.weight: Font.DemiBold

    // Natural width of icon + gap + text, so the content can be centred and clamped without a binding loop.
    readonly property real naturalWidth: (iconName.length > 0 ? iconSize : 0)
                                         + (iconName.length > 0 && hasText ? 7 : 0)
                                         + (hasText ? label.implicitWidth : 0)

    contentItem: Item {
        id: box
        implicitWidth: control.naturalWidth
        implicitHeight: Math.max(control.iconSize, label.implicitHeight)
        readonly property real used: Math.min(control.naturalWidth, width)
        CorIcon {
            id: glyph
            visible: control.iconName.length > 0
            name: control.iconName
            size: control.iconSize
            color: control.textColor
            x: (box.width - box.used) / 2
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            visible: control.hasText
            text: control.text
            font: control.font
            color: control.textColor
            elide: Text.ElideRight
            x: glyph.visible ? glyph.x + glyph.width + 7 : (box.width - box.used) / 2
            width: Math.max(0, box.used - (glyph.visible ? glyph.width + 7 : 0))
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: theme.radius
        color: control.variant === "primary" ? "transparent"
             : control.variant === "ghost" ? (control.hovered ? theme.surfaceAlt : "transparent")
             : control.variant === "soft" ? (control.hovered ? Qt.darker(theme.accentSoft, 1.08) : theme.accentSoft)
             : control.variant === "danger" ? (control.hovered ? theme.dangerSoft : theme.surface)
             : (control.hovered ? theme.surfaceAlt : theme.surface)
        border.width: control.variant === "secondary" || control.variant === "danger" ? 1 : 0
        border.color: control.variant === "danger" && control.hovered ? theme.danger : theme.border
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: control.variant === "primary"
            gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: control.hovered ? Qt.lighter(theme.accent, 1.08) : theme.accent }
            GradientStop { position: 1; color: control.hovered ? Qt.lighter(theme.accent2, 1.08) : theme.accent2 }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "#000000"
            opacity: 0.12
            visible: control.down
        }
    }
}
