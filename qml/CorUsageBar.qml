import QtQuick
import QtQuick.Layouts

// One usage meter of the account page: its title and the share used, the amount used
// of the whole, and the bar.
ColumnLayout {
    id: usage
    property string title: ""
    property real percent: 0
    property real used: 0
    property real total: 0
    property bool showTotal: true
    // The part of the bar filled, 0 to 1.
    property real share: 0
    property color fillFrom: theme.accent
    property color fillTo: fillFrom
    property string fillName: ""
    property string totalName: ""

    Layout.fillWidth: true
    spacing: 10
    RowLayout {
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: usage.title
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: theme.text
            elide: Text.ElideRight
        }
        Text {
            text: i18n.tf("%1% used", mainApp.formatNumber(Math.round(usage.percent), 0))
            font.pixelSize: 12
            font.family: mainApp.figuresFont(text)
            color: theme.muted
        }
    }
    RowLayout {
        spacing: 6
        Text {
            text: formatBytes(usage.used)
            font.pixelSize: 22
            font.family: theme.fontDisplay
            font.weight: Font.DemiBold
            color: theme.text
        }
        Text {
            objectName: usage.totalName
            visible: usage.showTotal
            Layout.alignment: Qt.AlignBottom
            Layout.bottomMargin: 4
            text: i18n.t("of") + " " + formatBytes(usage.total)
            font.pixelSize: 13
            color: theme.muted
        }
    }
    Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 10
        radius: 5
        color: theme.surfaceAlt
        border.width: 1
        border.color: theme.border
        Rectangle {
            objectName: usage.fillName
            anchors.left: parent.left
            height: parent.height
            width: parent.width * usage.share
            radius: 5
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: usage.fillFrom }
                GradientStop { position: 1; color: usage.fillTo }
            }
        }
    }
}
