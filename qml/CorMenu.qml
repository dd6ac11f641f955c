import QtQuick
import QtQuick.Controls.Basic

// A menu in the app's look: a rounded card in the theme's surface colour, light or dark.
Menu {
    id: menu
    font.pixelSize: 13
    topPadding: 5
    bottomPadding: 5
    background: Rectangle {
        implicitWidth: 200
        radius: 10
        color: theme.surface
        border.width: 1
        border.color: theme.border
    }
}
