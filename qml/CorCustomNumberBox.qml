import QtQuick
import QtQuick.Controls.Basic

SpinBox {
    editable: true
    implicitWidth: 120
    implicitHeight: 34
}
