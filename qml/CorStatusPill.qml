import QtQuick

Rectangle {
    id: pill
    property string text: ""
    property string tone: "neutral"
    property bool dot: true

    readonly property color foreground: tone === "ok" ? theme.success
                                      : tone === "run" ? theme.accent
                                      : tone === "bad" ? theme.danger
                                      : tone === "warn" ? theme.warning
                                      : theme.muted
    readonly property bool neutral: ["ok", "run", "bad", "warn"].indexOf(tone) < 0

    implicitHeight: 24
    height: 24
    radius: 12
    implicitWidth: content.implicitWidth + 20
    width: implicitWidth
    color: tone === "ok" ? theme.successSoft
         : tone === "run" ? theme.accentSoft
         : tone === "bad" ? theme.dangerSoft
         : tone === "warn" ? theme.warningSoft
         : theme.surfaceAlt
    border.width: neutral ? 1 : 0
    border.color: theme.border

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        Rectangle {
            visible: pill.dot
            width: 7
            height: 7
            radius: 3.5
            color: pill.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: pill.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: pill.foreground
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
