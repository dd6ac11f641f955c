import QtQuick
import QtQuick.Controls.Basic

SpinBox {
    id: field
    objectName: ""
    editable: true
    wrap: true
    implicitWidth: 84
    implicitHeight: 34
    textFromValue: function(v) { return (v < 10 ? "0" : "") + v }
    valueFromText: function(t) { var n = parseInt(t, 10); return isNaN(n) ? value : n }
    onValueModified: dialog.errorText = ""
}
