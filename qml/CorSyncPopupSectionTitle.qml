import QtQuick
import QtQuick.Controls

Text {
    font.pixelSize: 11
    font.bold: true
    color: theme.muted
}
