import QtQuick
import QtQuick.Layouts

// Covers a locked Vault folder: nothing of it shows, and every click stays here.
Rectangle {
    id: cover
    objectName: "vaultLockedView"
    signal backRequested()
    signal unlockRequested()
    color: theme.surface
    radius: theme.radiusLarge

    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true; onWheel: function (w) { w.accepted = true } }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 10
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            radius: 20
            color: theme.warningSoft
            CorIcon { anchors.centerIn: parent; name: "lock"; size: 30; color: theme.warning }
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: i18n.t("Your Vault is locked")
            color: theme.text
            font.pixelSize: 16
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: i18n.t("Unlock it to see what is inside.")
            color: theme.muted
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 8
            CorButton { objectName: "vaultLockedBack"; iconName: "chevron-left"; text: i18n.t("Back"); onClicked: cover.backRequested() }
            CorButton { objectName: "vaultLockedUnlock"; variant: "primary"; iconName: "unlock"; text: i18n.t("Unlock")
                        onClicked: cover.unlockRequested() }
        }
    }
}
