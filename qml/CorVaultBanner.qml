import QtQuick
import QtQuick.Layouts

// The line above a Vault folder: unlocked with its time left and "Lock now", or locked with "Unlock".
Rectangle {
    id: banner
    objectName: "vaultBanner"
    property string mode: "none"     // "locked", "unlocked" or "none"
    property int minutesLeft: 0
    signal lockRequested()
    signal unlockRequested()
    readonly property bool unlocked: mode === "unlocked"

    visible: mode === "locked" || mode === "unlocked"
    implicitHeight: 52
    radius: theme.radius
    color: unlocked ? Qt.rgba(theme.success.r, theme.success.g, theme.success.b, 0.10) : theme.warningSoft
    border.width: 1
    border.color: unlocked ? Qt.rgba(theme.success.r, theme.success.g, theme.success.b, 0.35)
                           : Qt.rgba(theme.warning.r, theme.warning.g, theme.warning.b, 0.35)

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 12
        spacing: 10
        CorIcon {
            name: banner.unlocked ? "shield-check" : "lock"
            size: 20
            color: banner.unlocked ? theme.success : theme.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Text {
                objectName: "vaultBannerTitle"
                Layout.fillWidth: true
                text: banner.unlocked ? i18n.t("Vault unlocked · files open on this computer only")
                                      : i18n.t("This Vault is locked")
                color: theme.text
                font.pixelSize: 13
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                Layout.fillWidth: true
                visible: !banner.unlocked
                text: i18n.t("Enter your master key to see thumbnails and open files.")
                color: theme.muted
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
        Text {
            objectName: "vaultBannerMinutes"
            visible: banner.unlocked && banner.minutesLeft > 0
            text: i18n.tf("Locks in %1 min", banner.minutesLeft)
            color: theme.muted
            font.pixelSize: 12
        }
        CorButton {
            objectName: "vaultLockNow"
            visible: banner.unlocked
            variant: "ghost"
            compact: true
            text: i18n.t("Lock now")
            activeFocusOnTab: true
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onSpacePressed: clicked()
            onClicked: banner.lockRequested()
        }
        CorButton {
            objectName: "vaultUnlock"
            visible: !banner.unlocked
            variant: "primary"
            compact: true
            iconName: "unlock"
            text: i18n.t("Unlock")
            activeFocusOnTab: true
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            Keys.onSpacePressed: clicked()
            onClicked: banner.unlockRequested()
        }
    }
}
