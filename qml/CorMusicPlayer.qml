import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The music panel of the file page's preview pane; all state lives in the window's `player`.
Item {
    id: panel
    objectName: "musicPlayer"
    readonly property bool compact: height < 540
    readonly property bool showArtwork: height >= 540
    readonly property bool showVolume: height >= 470
    readonly property var artworkStops: ["#1b2b5c", "#4a3fb8", "#a44fd9"]

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: panel.compact ? 12 : 16
        spacing: panel.compact ? 8 : 12

        CorMusicArtwork {
            id: artwork
            objectName: "musicArtwork"
            visible: panel.showArtwork
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(width, Math.min(220, Math.max(120, panel.height * 0.3)))
            radius: theme.radiusLarge
            clip: true
            Image {
                id: bigCover
                anchors.fill: parent
                visible: player.coverUrl !== "" && status !== Image.Error
                source: player.coverUrl
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
            }
            Rectangle {
                id: disc
                objectName: "musicDisc"
                visible: !bigCover.visible
                anchors.centerIn: parent
                width: Math.min(artwork.width * 0.7, artwork.height * 0.9)
                height: width
                radius: width / 2
                color: "#0e1017"
                border.width: 2
                border.color: "#1f2330"
                Repeater {
                    model: [0.86, 0.72, 0.58, 0.44]
                    Rectangle {
                        required property var modelData
                        anchors.centerIn: parent
                        width: disc.width * modelData
                        height: width
                        radius: width / 2
                        color: "transparent"
                        border.width: 1.5
                        border.color: "#1c202b"
                    }
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: disc.width * 0.22
                    height: width
                    radius: width / 2
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: theme.accent }
                        GradientStop { position: 1; color: theme.accent2 }
                    }
                    Rectangle { anchors.centerIn: parent; width: 5; height: 5; radius: 2.5; color: "#0e1017" }
                }
                RotationAnimation on rotation {
                    running: player.playing && disc.visible
                    from: 0
                    to: 360
                    duration: 6000
                    loops: Animation.Infinite
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            CorMusicArtwork {
                visible: !panel.showArtwork
                Layout.preferredWidth: 44
                Layout.preferredHeight: 44
                radius: 8
                clip: true
                Image {
                    id: smallCover
                    anchors.fill: parent
                    visible: player.coverUrl !== "" && status !== Image.Error
                    source: panel.showArtwork ? "" : player.coverUrl
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
                CorIcon { anchors.centerIn: parent; visible: !smallCover.visible; name: "music"; color: "#ffffff" }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    objectName: "musicTitle"
                    Layout.fillWidth: true
                    text: player.trackName !== "" ? player.trackName : i18n.t("Nothing playing")
                    font.pixelSize: 16
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "musicSubtitle"
                    Layout.fillWidth: true
                    text: player.errorText !== "" ? player.errorText
                        : player.loading ? i18n.t("Loading…")
                        : player.folderName + (player.hasTrack
                              ? " · " + i18n.tf("track %1 of %2", player.index + 1, player.queue.length) : "")
                    font.pixelSize: 12
                    color: player.errorText !== "" ? theme.danger : theme.muted
                    elide: Text.ElideRight
                }
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            CorPlayerSeek { id: seek; objectName: "musicSeek"; Layout.fillWidth: true }
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: formatTime(seek.shownPosition)
                    font.family: theme.fontMono
                    font.pixelSize: 11
                    color: theme.muted
                }
                Item { Layout.fillWidth: true }
                Text {
                    text: formatTime(audio.duration)
                    font.family: theme.fontMono
                    font.pixelSize: 11
                    color: theme.muted
                }
            }
        }

        CorPlayerControls { Layout.fillWidth: true; discSize: 50 }

        CorPlayerVolume {
            objectName: "musicVolumeRow"
            visible: panel.showVolume
            Layout.fillWidth: true
            sliderWidth: 0
        }

        Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: theme.border }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: i18n.t("UP NEXT")
                font.pixelSize: 11
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: theme.muted
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "musicQueueCount"
                text: player.queue.length === 1 ? i18n.t("1 track in folder")
                                                : i18n.tf("%1 tracks in folder", player.queue.length)
                font.pixelSize: 11
                color: theme.muted
            }
        }
        ListView {
            id: queueList
            objectName: "musicQueue"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 48
            clip: true
            model: player.queue
            currentIndex: player.index
            highlightFollowsCurrentItem: false
            onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Rectangle {
                id: row
                required property var modelData
                required property int index
                readonly property bool current: index === player.index
                width: ListView.view.width
                height: 30
                radius: 6
                color: current ? theme.accentSoft : (rowMouse.containsMouse ? theme.surfaceAlt : "transparent")
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 8
                    Item {
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                        Text {
                            anchors.centerIn: parent
                            visible: !row.current
                            text: String(row.index + 1)
                            font.pixelSize: 11
                            font.family: theme.fontMono
                            color: theme.muted
                        }
                        CorIcon {
                            anchors.centerIn: parent
                            visible: row.current
                            name: player.playing ? "pause" : "play"
                            size: 12
                            color: theme.accent
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        text: player.displayName(row.modelData ? row.modelData.Name : "")
                        font.pixelSize: 13
                        font.weight: row.current ? Font.DemiBold : Font.Normal
                        color: row.current ? theme.accent : theme.text
                        elide: Text.ElideRight
                    }
                    Text {
                        text: formatBytes(row.modelData ? row.modelData.Size : 0)
                        font.pixelSize: 11
                        color: theme.muted
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onDoubleClicked: player.playAt(row.index)
                    onClicked: if (row.current) player.togglePlay()
                }
            }
        }
    }
}
