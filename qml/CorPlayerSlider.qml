import QtQuick
import QtQuick.Controls.Basic

// The music player's thin slider: an accent track and a small round handle.
Slider {
    id: slider
    property bool handleOnHover: false
    hoverEnabled: true
    background: Rectangle {
        x: slider.leftPadding
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: slider.availableWidth
        height: 4
        radius: 2
        color: theme.surfaceAlt
        Rectangle {
            width: slider.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: theme.accent
        }
    }
    handle: Rectangle {
        visible: !slider.handleOnHover || slider.hovered || slider.pressed
        x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
        y: slider.topPadding + slider.availableHeight / 2 - height / 2
        width: 12
        height: 12
        radius: 6
        color: "#ffffff"
        border.color: theme.accent
        border.width: 2
    }
}
