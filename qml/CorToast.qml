import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// A short message at the bottom of a page: it hides itself after a while,
// errors stay longer, and an optional action button runs one function.
Rectangle {
    id: toast
    property string text: ""
    property bool error: false
    property string actionText: ""
    property var actionFn: null
    property bool shown: false
    property int errorMs: 7000
    property int infoMs: 3500

    function showLine(level, line) {
        actionText = ""
        actionFn = null
        text = String(line === undefined || line === null ? "" : line)
        error = level === "error"
        shown = true
        hideTimer.interval = error ? errorMs : infoMs
        hideTimer.restart()
    }
    function showAction(level, line, label, fn) {
        showLine(level, line)
        actionText = String(label || "")
        actionFn = fn || null
        hideTimer.interval = errorMs
        hideTimer.restart()
    }
    function hide() {
        shown = false
        hideTimer.stop()
    }

    visible: opacity > 0
    opacity: shown ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 140 } }
    width: Math.min(520, parent ? parent.width - 48 : 520)
    implicitHeight: row.implicitHeight + 20
    height: implicitHeight
    radius: 12
    color: theme.surface
    border.width: 1
    border.color: error ? theme.danger : theme.border

    Timer { id: hideTimer; repeat: false; onTriggered: toast.shown = false }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 8
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 10
        CorIcon {
            Layout.alignment: Qt.AlignVCenter
            name: toast.error ? "warning" : "check-circle"
            color: toast.error ? theme.danger : theme.success
            size: 18
        }
        Text {
            objectName: "toastText"
            Layout.fillWidth: true
            text: toast.text
            color: theme.text
            font.pixelSize: 13
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
        CorButton {
            objectName: "toastAction"
            visible: toast.actionText.length > 0
            compact: true
            variant: "soft"
            text: toast.actionText
            onClicked: {
                var fn = toast.actionFn
                toast.hide()
                if (typeof fn === "function")
                    fn()
            }
        }
        CorButton {
            objectName: "toastClose"
            compact: true
            variant: "ghost"
            iconName: "close"
            onClicked: toast.hide()
        }
    }
}
