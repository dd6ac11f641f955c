import QtQuick

// A button of the file page as CorButton draws it at rest (not compact), in plain Qt Quick items.
Rectangle {
    id: button
    property string iconName: ""
    property string text: ""
    // As CorButton's: "secondary", "primary", "ghost" or "danger".
    property string variant: "secondary"
    readonly property bool primary: variant === "primary"
    // Gradient.Horizontal, as a number: the first look at Gradient's enums in a binding makes the
    // table of all of them (its presets too), which a first listing felt.
    readonly property int horizontal: 1
    // The size CorButton asks for, taken in the same way.
    property real textSize: 12.5
    readonly property color textColor: primary ? "#ffffff" : variant === "danger" ? theme.danger
                                     : variant === "ghost" ? theme.muted : theme.text
    readonly property real naturalWidth: (iconName !== "" ? 15 : 0) + (iconName !== "" && text !== "" ? 7 : 0)
                                         + (text !== "" ? label.implicitWidth : 0)
    // On whole pixels, as the header's layout gives its buttons.
    width: Math.ceil(Math.max(36, naturalWidth + (text !== "" ? 26 : 16)))
    height: 34
    radius: theme.radius
    color: primary || variant === "ghost" ? "transparent" : theme.surface
    border.width: variant === "secondary" || variant === "danger" ? 1 : 0
    border.color: theme.border
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        visible: button.primary
        gradient: Gradient {
            orientation: button.horizontal
            GradientStop { position: 0; color: theme.accent }
            GradientStop { position: 1; color: theme.accent2 }
        }
    }
    // Placed as the button places its content, which does not mirror.
    Item {
        id: box
        x: button.text !== "" ? 13 : 8
        width: button.width - 2 * x
        height: button.height
        readonly property real used: Math.min(button.naturalWidth, width)
        CorIcon {
            id: glyph
            visible: button.iconName !== ""
            name: button.iconName
            size: 15
            color: button.textColor
            x: (box.width - box.used) / 2
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            visible: button.text !== ""
            text: button.text
            font.pixelSize: button.textSize
            font.weight: Font.DemiBold
            color: button.textColor
            // As wide as its text: the button is.
            x: glyph.visible ? glyph.x + glyph.width + 7 : (box.width - box.used) / 2
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
