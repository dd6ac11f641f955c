import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A card of the Advanced page. The column takes the card's width and its own height, and the
// card's height follows the column: nothing flows back, so wrapped texts cannot make the two
// chase each other (a polish loop with some fonts).
Rectangle {
    default property alias content: cardColumn.data
    Layout.fillWidth: true
    implicitHeight: cardColumn.implicitHeight + 40
    color: theme.surface
    radius: theme.radiusLarge
    border.width: 1
    border.color: theme.border
    ColumnLayout {
        id: cardColumn
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14
    }
}
