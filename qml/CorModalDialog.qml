import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

Dialog {
    id: dialog
    property string iconName: "lock"
    property color iconColor: theme.accent
    property color iconBack: theme.accentSoft
    property string titleText: ""
    property string subtitleText: ""
    property int cardWidth: 460
    default property alias body: bodyColumn.data
    property alias buttons: buttonRow.data

    modal: true
    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: cardWidth
    padding: 24
    header: null
    footer: null
    closePolicy: Popup.CloseOnEscape

    T.Overlay.modal: Rectangle {
        color: theme.dark ? "#aa05070b" : "#66101418"
    }

    background: Rectangle {
        radius: 12
        color: theme.surface
        border.width: 1
        border.color: theme.border
    }

    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 90 } }

    contentItem: ColumnLayout {
        spacing: 18
        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                Layout.preferredWidth: 50
                Layout.preferredHeight: 50
                Layout.alignment: Qt.AlignTop
                radius: 14
                color: dialog.iconBack
                CorIcon {
                    anchors.centerIn: parent
                    name: dialog.iconName
                    size: 26
                    color: dialog.iconColor
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3
                Text {
                    Layout.fillWidth: true
                    text: dialog.titleText
                    font.pixelSize: 20
                    font.bold: true
                    color: theme.text
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
                Text {
                    Layout.fillWidth: true
                    visible: dialog.subtitleText.length > 0
                    text: dialog.subtitleText
                    font.pixelSize: 12
                    color: theme.muted
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
        }
        ColumnLayout {
            id: bodyColumn
            Layout.fillWidth: true
            spacing: 10
        }
        RowLayout {
            id: buttonRow
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 10
        }
    }
}
