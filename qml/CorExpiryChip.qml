import QtQuick

// Time left on a shared link's end date: a clock and the words, as a pill.
Rectangle {
    id: chip
    property string words: ""
    property bool amber: false
    property bool onImage: false
    property bool compact: false
    readonly property color foreground: amber ? theme.warning : (onImage ? "#ffffff" : theme.muted)

    implicitHeight: compact ? 16 : 20
    implicitWidth: content.implicitWidth + (compact ? 10 : 14)
    width: implicitWidth
    height: implicitHeight
    radius: height / 2
    color: onImage ? "#99000000" : Qt.rgba(foreground.r, foreground.g, foreground.b, theme.dark ? 0.2 : 0.14)
    Accessible.role: Accessible.StaticText
    Accessible.name: words

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 3
        CorIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "clock"
            size: chip.compact ? 10 : 12
            strokeWidth: 2.2
            color: chip.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: chip.words
            color: chip.foreground
            font.pixelSize: chip.compact ? 10 : 11
            font.weight: Font.DemiBold
        }
    }
}
