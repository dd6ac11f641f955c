import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: field
    property string path: ""
    property string placeholder: ""
    signal choose()
    Layout.fillWidth: true
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 34
        radius: 8
        color: theme.bg
        border.color: theme.border
        Text {
            anchors.fill: parent
            anchors.margins: 8
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideMiddle
            font.pixelSize: 13
            objectName: "folderFieldText"
            text: field.path !== "" ? dialog.shownPath(field.path) : i18n.t(field.placeholder)
            color: field.path !== "" ? theme.text : theme.muted
        }
    }
    CorButton {
        compact: true
        text: i18n.t(field.path === "" ? "Choose" : "Change")
        onClicked: field.choose()
    }
}
