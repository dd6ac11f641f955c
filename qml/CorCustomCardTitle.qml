import QtQuick
import QtQuick.Controls.Basic

Text {
    font.pixelSize: 15
    font.weight: Font.DemiBold
    color: theme.text
}
