import QtQuick
import QtQuick.Layouts

// Told once a run: without a keyring the password lives only until the app quits. main.qml
// makes it only when it is told.
CorModalDialog {
    id: notice
    objectName: "passwordNotice"
    iconName: "key"
    iconColor: theme.warning
    iconBack: theme.warningSoft
    titleText: i18n.t("Your password will not be remembered")
    Text {
        Layout.fillWidth: true
        text: i18n.t("No password keyring answered on this computer, so CorvaneSync cannot store your password safely. It is kept only until you quit the app, and you will need to sign in again next time.")
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: theme.text
    }
    buttons: [
        Item { Layout.fillWidth: true },
        CorButton {
            objectName: "passwordNoticeOk"
            Layout.preferredWidth: 104
            variant: "primary"
            text: i18n.t("Close")
            onClicked: notice.close()
        }
    ]
}
