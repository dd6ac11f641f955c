import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts

Page {
    id: page
    objectName: "page_about"
    property string supportLogLink: ""
    property string updateStatus: i18n.t("No updates checked yet")
    property string supportLogStatus: i18n.t("Send your log to our support team at support@corvane.com. It never holds passwords or keys.")
    property string updateVersion: ""
    property string downloadUrl: ""

    background: Rectangle { color: theme.bg }

    function check_for_updates() {
        ftpEngine.check_for_updates()
    }

    function showUpdateResult(updateAvailable, version, downloadUrl) {
        if (updateAvailable) {
            page.updateStatus = i18n.tf("New version %1 is available.", version)
            page.updateVersion = version
            page.downloadUrl = downloadUrl
            updateDialog.open()
        } else if (!version) {
            // A failed check names no version; it must not read as "up to date".
            page.updateStatus = i18n.t("Check your connection and try again.")
        } else {
            page.updateStatus = i18n.t("You have the latest version.")
        }
    }

    Connections {
        target: ftpEngine
        function onQmlUpdateCheckResult(updateAvailable, version, downloadUrl) {
            page.showUpdateResult(updateAvailable, version, downloadUrl)
        }
        function onQmlSupportLogReady(path) {
            var text = path === undefined || path === null ? "" : String(path)
            var prefix = "Log uploaded: "
            if (text.indexOf(prefix) === 0) {
                page.supportLogLink = text.slice(prefix.length)
                page.supportLogStatus = i18n.t("Log uploaded.")
            } else {
                page.supportLogLink = ""
                page.supportLogStatus = i18n.t(text)
            }
        }
        function onQmlFileActionFinished(action, success, message) {
            if (success && action === "Copy Link" && page.supportLogLink.length > 0)
                page.supportLogStatus = i18n.t(message)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        CorCard {
            Layout.fillWidth: true
            Layout.preferredHeight: 160
            RowLayout {
                anchors.fill: parent
                anchors.margins: 22
                spacing: 20
                Image {
                    Layout.preferredWidth: 76
                    Layout.preferredHeight: 76
                    source: "qrc:/icons/resources/icon_large.png"
                    sourceSize.width: 152
                    sourceSize.height: 152
                    fillMode: Image.PreserveAspectFit
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: "CorvaneSync"
                        font.pixelSize: 22
                        font.family: theme.fontDisplay
                        font.weight: Font.DemiBold
                        color: theme.text
                    }
                    Text {
                        objectName: "versionLine"
                        text: i18n.tf("Version %1", mainApp.appVersion)
                        font.pixelSize: 13
                        color: theme.muted
                    }
                    Text {
                        Layout.fillWidth: true
                        text: i18n.t("Desktop sync, upload, mount, and transfer monitoring for Corvane.")
                        color: theme.muted
                        wrapMode: Text.Wrap
                    }
                }
            }
        }

        CorCard {
            Layout.fillWidth: true
            Layout.preferredHeight: 170
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 14
                Text {
                    text: i18n.t("Resources")
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    CorLinkButton {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        text: i18n.t("Terms")
                        onClicked: mainApp.openSite("/pages/terms/")
                    }
                    CorLinkButton {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        text: i18n.t("Privacy")
                        onClicked: mainApp.openSite("/pages/privacy-policy/")
                    }
                    CorLinkButton {
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 36
                        text: i18n.t("Support")
                        onClicked: mainApp.openSite("/contact/")
                    }
                }
                Item { Layout.fillHeight: true }
            }
        }

        CorCard {
            Layout.fillWidth: true
            Layout.preferredHeight: 130
            RowLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: i18n.t("Application Updates")
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: theme.text
                    }
                    Text {
                        objectName: "updateStatus"
                        Layout.fillWidth: true
                        text: page.updateStatus
                        color: theme.muted
                        wrapMode: Text.Wrap
                    }
                }
                CorFilledButton {
                    objectName: "checkButton"
                    Layout.preferredWidth: Math.max(100, implicitWidth)
                    Layout.preferredHeight: 38
                    backcol: theme.accent
                    forecol: "#ffffff"
                    text: i18n.t("Check")
                    onClicked: {
                        page.updateStatus = i18n.t("Checking for updates...")
                        ftpEngine.check_for_updates()
                    }
                }
            }
        }

        CorCard {
            Layout.fillWidth: true
            Layout.preferredHeight: 150
            RowLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 16
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: i18n.t("Support Logs")
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: theme.text
                    }
                    Text {
                        objectName: "supportLogStatus"
                        Layout.fillWidth: true
                        text: page.supportLogStatus
                        color: theme.muted
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        objectName: "supportLinkRow"
                        visible: page.supportLogLink.length > 0
                        Layout.fillWidth: true
                        spacing: 8
                        Text {
                            objectName: "supportLink"
                            Layout.fillWidth: true
                            text: page.supportLogLink
                            font.pixelSize: 12
                            color: theme.accent
                            elide: Text.ElideMiddle
                        }
                        Button {
                            id: copyButton
                            objectName: "copyLinkButton"
                            hoverEnabled: true
                            Layout.preferredWidth: 64
                            Layout.preferredHeight: 28
                            text: i18n.t("Copy")
                            contentItem: Text {
                                text: copyButton.text
                                font.pixelSize: 12
                                font.bold: true
                                color: theme.text
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                            background: Rectangle {
                                radius: 8
                                color: copyButton.hovered ? theme.accentSoft : theme.surfaceAlt
                                border.width: 1
                                border.color: theme.border
                            }
                            onClicked: ftpEngine.copy_text(page.supportLogLink)
                        }
                    }
                }
                CorFilledButton {
                    objectName: "emailLogButton"
                    Layout.preferredWidth: Math.max(120, implicitWidth)
                    Layout.preferredHeight: 38
                    backcol: theme.accent
                    forecol: "#ffffff"
                    text: i18n.t("Email Log")
                    onClicked: ftpEngine.prepare_support_email()
                }
            }
        }

        Item { Layout.fillHeight: true }
    }

    Dialog {
        id: updateDialog
        objectName: "updateDialog"
        parent: T.Overlay.overlay
        anchors.centerIn: parent
        modal: true
        width: 420
        padding: 20
        topPadding: 12
        title: i18n.t("Update Available")
        T.Overlay.modal: Rectangle { color: theme.dark ? "#aa05070b" : "#66101418" }
        background: Rectangle {
            radius: theme.radiusLarge
            color: theme.surface
            border.width: 1
            border.color: theme.border
        }
        header: Text {
            text: updateDialog.title
            padding: 20
            bottomPadding: 0
            font.pixelSize: 18
            font.weight: Font.DemiBold
            color: theme.text
        }
        contentItem: ColumnLayout {
            spacing: 16
            Text {
                Layout.fillWidth: true
                text: i18n.tf("A new version of CorvaneSync (%1) is available.", page.updateVersion)
                color: theme.text
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Item { Layout.fillWidth: true }
                CorFilledButton {
                    objectName: "downloadButton"
                    backcol: theme.accent
                    forecol: "#ffffff"
                    text: i18n.t("Download")
                    onClicked: {
                        if (page.downloadUrl.length > 0)
                            Qt.openUrlExternally(page.downloadUrl)
                        updateDialog.close()
                    }
                }
                CorFilledButton {
                    text: i18n.t("Cancel")
                    onClicked: updateDialog.close()
                }
            }
        }
    }
}
