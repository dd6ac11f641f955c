import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The bar under the page stack while a track is loaded, so playback follows every page.
Rectangle {
    id: bar
    objectName: "nowPlayingBar"
    implicitHeight: 66
    color: theme.side
    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: theme.border }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 14

        Rectangle {
            Layout.preferredWidth: 42
            Layout.preferredHeight: 42
            radius: 8
            clip: true
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#1b2b5c" }
                GradientStop { position: 0.55; color: "#4a3fb8" }
                GradientStop { position: 1.0; color: "#a44fd9" }
            }
            Image {
                id: cover
                anchors.fill: parent
                visible: player.coverUrl !== "" && status !== Image.Error
                source: player.coverUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            CorIcon { anchors.centerIn: parent; visible: !cover.visible; name: "music"; color: "#ffffff" }
        }
        ColumnLayout {
            Layout.minimumWidth: 220
            Layout.maximumWidth: 260
            Layout.preferredWidth: 240
            spacing: 2
            Text {
                objectName: "barTitle"
                Layout.fillWidth: true
                text: player.trackName
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: theme.text
                elide: Text.ElideRight
            }
            Text {
                objectName: "barSubtitle"
                Layout.fillWidth: true
                text: player.errorText !== "" ? player.errorText
                    : player.loading ? i18n.t("Loading…") : player.folderName
                font.pixelSize: 11
                color: player.errorText !== "" ? theme.danger : theme.muted
                elide: Text.ElideRight
            }
        }
        CorPlayerControls {
            Layout.fillWidth: false
            Layout.preferredWidth: 200
            Layout.maximumWidth: 200
            discSize: 36
            spacing: 2
        }
        Text {
            Layout.preferredWidth: 40
            horizontalAlignment: Text.AlignRight
            text: formatTime(barSeek.shownPosition)
            font.family: theme.fontMono
            font.pixelSize: 11
            color: theme.muted
        }
        CorPlayerSeek {
            id: barSeek
            objectName: "barSeek"
            Layout.fillWidth: true
            Layout.minimumWidth: 120
            handleOnHover: true
        }
        Text {
            Layout.preferredWidth: 40
            text: formatTime(audio.duration)
            font.family: theme.fontMono
            font.pixelSize: 11
            color: theme.muted
        }
        CorPlayerVolume { sliderWidth: 90 }
        Item {
            objectName: "barClose"
            implicitWidth: 28
            implicitHeight: 28
            CorIcon {
                anchors.centerIn: parent
                name: "close"
                size: 16
                color: closeMouse.containsMouse ? theme.text : theme.muted
            }
            MouseArea {
                id: closeMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: player.stop()
            }
            ToolTip.visible: closeMouse.containsMouse
            ToolTip.text: i18n.t("Stop and close player")
        }
    }
}
