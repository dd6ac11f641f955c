import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Rectangle {
    id: card
    property string title
    property string iconName
    property string description
    property bool chosen: false
    signal picked()
    Layout.fillWidth: true
    Layout.fillHeight: true
    // Tall enough for a description that wraps on a narrow card; cards of a row share the tallest height.
    implicitHeight: Math.max(96, content.implicitHeight + 20)
    radius: theme.radius
    color: chosen ? theme.accentSoft : theme.bg
    border.color: chosen ? theme.accent : theme.border
    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 4
        CorIcon { name: card.iconName; color: card.chosen ? theme.accent : theme.muted; size: 18 }
        Text { text: i18n.t(card.title); font.bold: true; color: theme.text }
        Text {
            Layout.fillWidth: true
            text: i18n.t(card.description)
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: theme.muted
        }
    }
    MouseArea { anchors.fill: parent; onClicked: card.picked() }
}
