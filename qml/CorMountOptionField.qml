import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

ColumnLayout {
    property alias label: caption.text
    property alias input: field
    property alias text: field.text
    property alias placeholder: field.placeholderText
    Layout.fillWidth: true
    Layout.preferredWidth: 1
    spacing: 4
    Text { id: caption; font.pixelSize: 12; color: theme.muted }
    CorTextInput { id: field; Layout.fillWidth: true; Layout.preferredHeight: 36 }
}
