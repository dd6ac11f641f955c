import QtQuick
import QtQuick.Controls.Basic

Text {
    id: link
    property string path: ""
    font.pixelSize: 12
    font.weight: Font.DemiBold
    color: theme.accent
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: mainApp.openSite(link.path)
    }
}
