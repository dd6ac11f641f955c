import QtQuick
import QtQuick.Layouts

// Told once after start-up, e.g. that a damaged settings file was moved aside. main.qml
// makes it only when there is something to tell.
CorModalDialog {
    id: notice
    objectName: "startupNotice"
    property string message: ""
    iconName: "info"
    titleText: "CorvaneSync"
    Text {
        Layout.fillWidth: true
        text: i18n.t(notice.message)
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: theme.text
    }
    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "startupNoticeClose"
            text: i18n.t("Close")
            variant: "primary"
            Layout.preferredWidth: 96
            Layout.preferredHeight: 40
            onClicked: notice.close()
        }
    ]
}
