import QtQuick

Rectangle {
    radius: theme.radiusLarge
    color: theme.surface
    border.width: 1
    border.color: theme.border
    clip: true
}
