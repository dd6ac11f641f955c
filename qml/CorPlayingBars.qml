import QtQuick

// Three bars bouncing in turn beside the row whose song the player plays.
Row {
    id: bars
    property color color: theme.accent
    spacing: 2
    height: 12
    Repeater {
        model: 3
        delegate: Item {
            required property int index
            width: 3
            height: bars.height
            Rectangle {
                anchors.bottom: parent.bottom
                width: 3
                radius: 1.5
                color: bars.color
                height: bars.height * 0.35
                // One period of 900 ms for every bar, each a sixth of it after the one before.
                SequentialAnimation on height {
                    running: bars.visible
                    loops: Animation.Infinite
                    PauseAnimation { duration: index * 150 }
                    NumberAnimation { to: bars.height; duration: 300; easing.type: Easing.OutQuad }
                    NumberAnimation { to: bars.height * 0.35; duration: 300; easing.type: Easing.InQuad }
                    PauseAnimation { duration: 300 - index * 150 }
                }
            }
        }
    }
}
