import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The drive mount: one switch, the mount folder and the mount options.
Page {
    id: page
    objectName: "page_mount"
    property string mountOptionsStatus: ""
    property string statusText: i18n.t("Drive not mounted")
    readonly property bool isMac: Qt.platform.os === "osx" || Qt.platform.os === "macos"
    // Start-up's answer whether the FUSE driver can be used.
    readonly property bool fuseReady: typeof fuseInstalled !== "undefined" && fuseInstalled === true
    readonly property var defaults: ({ "cacheSize": "10G", "dirCacheTime": "10s", "pollInterval": "15s",
                                       "writeBack": "1s", "cacheMaxAge": "5m", "compatibilityMode": true })

    background: Rectangle { color: theme.bg }

    function fillOptions(values) {
        cacheSizeInput.text = values.cacheSize
        dirCacheInput.text = values.dirCacheTime
        pollInput.text = values.pollInterval
        writeBackInput.text = values.writeBack
        cacheAgeInput.text = values.cacheMaxAge
        compatibilityBox.checked = values.compatibilityMode === true
    }
    function loadOptions() {
        var values = Object.assign({}, defaults)
        try {
            var stored = JSON.parse(ftpEngine.get_rclone_mount_options())
            if (stored && typeof stored === "object" && !Array.isArray(stored))
                for (var k in stored) values[k] = stored[k]
        } catch (e) {
        }
        fillOptions(values)
    }
    function saveOptions() {
        ftpEngine.save_rclone_mount_options(JSON.stringify({
            "cacheSize": cacheSizeInput.text,
            "dirCacheTime": dirCacheInput.text,
            "pollInterval": pollInput.text,
            "writeBack": writeBackInput.text,
            "cacheMaxAge": cacheAgeInput.text,
            "compatibilityMode": compatibilityBox.checked
        }))
        mountOptionsStatus = i18n.t("Saved. Remount the drive to apply changes.")
    }
    function resetOptions() {
        fillOptions(defaults)
        saveOptions()
    }
    // Only the person's toggle reaches the engine; a status answer only moves the switch.
    function toggleMount(on) {
        if (on) {
            ftpEngine.mount_webdav(true)
            statusText = i18n.t("Mounting drive...")
        } else {
            ftpEngine.mount_webdav(false)
            statusText = i18n.t("Unmounting drive...")
        }
    }

    Component.onCompleted: loadOptions()

    function showMountStatus(mounted, message) {
        mountSwitch.checked = mounted
        page.statusText = i18n.t(message)
    }
    Connections {
        target: ftpEngine
        function onQmlMountStatus(mounted, message) { page.showMountStatus(mounted, message) }
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            x: 28
            y: 28
            width: scroller.availableWidth - 48
            spacing: 18

            ColumnLayout {
                spacing: 2
                Text {
                    text: i18n.t("Mount Drive")
                    font.pixelSize: 22
                    font.family: theme.fontDisplay
                    font.weight: Font.DemiBold
                    color: theme.text
                }
                Text {
                    text: page.isMac ? i18n.t("Mount Corvane as a local drive using the macOS FUSE driver.")
                                     : i18n.t("Mount Corvane as a local drive using the Linux FUSE driver.")
                    font.pixelSize: 12
                    color: theme.muted
                }
            }

            // Without FUSE the drive cannot be mounted: say so instead of offering a switch that fails.
            Rectangle {
                objectName: "fuseWarning"
                Layout.fillWidth: true
                visible: !page.fuseReady
                implicitHeight: fuseText.implicitHeight + 28
                radius: theme.radius
                color: theme.warningSoft
                border.width: 1
                border.color: theme.warning
                Text {
                    id: fuseText
                    anchors.fill: parent
                    anchors.margins: 14
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: theme.text
                    text: page.isMac ? i18n.t("macFUSE is required for mounting functionality.")
                                     : i18n.t("FUSE 3 was not found on this computer. Install FUSE 3 (the fuse3 package) and restart CorvaneSync to mount the drive.")
                }
            }

            CorCard {
                Layout.fillWidth: true
                Layout.preferredHeight: 210
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 16
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 14
                        Text {
                            Layout.fillWidth: true
                            text: i18n.t("Corvane Drive")
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        Text {
                            objectName: "mountState"
                            text: mountSwitch.checked ? i18n.t("Mounted") : i18n.t("Unmounted")
                            color: mountSwitch.checked ? theme.success : theme.muted
                            font.bold: true
                            font.pixelSize: 13
                        }
                        CorSwitch {
                            id: mountSwitch
                            objectName: "mountSwitch"
                            checked: false
                            enabled: page.fuseReady || checked
                            opacity: enabled ? 1 : 0.45
                            onToggled: page.toggleMount(checked)
                        }
                    }
                    Text {
                        objectName: "mountStatus"
                        Layout.fillWidth: true
                        text: page.statusText
                        color: theme.muted
                        font.pixelSize: 13
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        CorFilledButton {
                            objectName: "openMountFolder"
                            text: i18n.t("Open Mount Folder")
                            backcol: theme.accent
                            forecol: "#ffffff"
                            Layout.preferredWidth: 170
                            Layout.preferredHeight: 38
                            enabled: mountSwitch.checked
                            onClicked: ftpEngine.open_mount_folder()
                        }
                        Text {
                            Layout.fillWidth: true
                            text: i18n.tf("Files appear in %1 when mounted.", page.isMac ? "Finder" : i18n.t("your file manager"))
                            color: theme.muted
                            font.pixelSize: 12
                            wrapMode: Text.Wrap
                        }
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            CorCard {
                Layout.fillWidth: true
                Layout.preferredHeight: 285
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Text {
                            Layout.fillWidth: true
                            text: i18n.t("Mount Performance")
                            font.pixelSize: 14
                            font.weight: Font.DemiBold
                            color: theme.text
                        }
                        CorFilledButton {
                            objectName: "mountOptionsSave"
                            text: i18n.t("Save")
                            backcol: theme.accent
                            forecol: "#ffffff"
                            Layout.preferredWidth: 82
                            Layout.preferredHeight: 34
                            onClicked: page.saveOptions()
                        }
                        CorFilledButton {
                            objectName: "mountOptionsReset"
                            text: i18n.t("Reset")
                            Layout.preferredWidth: 82
                            Layout.preferredHeight: 34
                            onClicked: page.resetOptions()
                        }
                    }
                    GridLayout {
                        Layout.fillWidth: true
                        columns: 2
                        columnSpacing: 12
                        rowSpacing: 10
                        CorMountOptionField { id: cacheSizeInput; objectName: "cacheSize"; label: i18n.t("Local cache size"); placeholder: "10G" }
                        CorMountOptionField { id: dirCacheInput; objectName: "dirCacheTime"; label: i18n.t("Folder refresh time"); placeholder: "10s" }
                        CorMountOptionField { id: pollInput; objectName: "pollInterval"; label: i18n.t("Remote change check"); placeholder: "15s" }
                        CorMountOptionField { id: writeBackInput; objectName: "writeBack"; label: i18n.t("Upload write delay"); placeholder: "1s" }
                        CorMountOptionField { id: cacheAgeInput; objectName: "cacheMaxAge"; label: i18n.t("Cache cleanup age"); placeholder: "5m" }
                        CheckBox {
                            id: compatibilityBox
                            objectName: "compatibilityMode"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            Layout.alignment: Qt.AlignVCenter
                            text: i18n.t("Compatibility mode")
                            font.pixelSize: 13
                            checked: true
                        }
                    }
                    Text {
                        objectName: "mountOptionsStatus"
                        Layout.fillWidth: true
                        text: page.mountOptionsStatus !== "" ? page.mountOptionsStatus
                              : i18n.t("Examples: 10G cache, 10s refresh, 15s change check. Higher cache can improve large media browsing.")
                        color: theme.muted
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 130
                radius: theme.radiusLarge
                color: theme.accentSoft
                border.width: 1
                border.color: theme.border
                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 18
                    spacing: 8
                    Text { text: i18n.t("Notes"); font.bold: true; font.pixelSize: 13; color: theme.text }
                    Text {
                        Layout.fillWidth: true
                        text: i18n.t("Drag files into the mounted drive to upload, or copy files out to download.")
                        color: theme.muted
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.isMac ? i18n.t("macOS requires a FUSE driver for drive mounting.")
                                         : i18n.t("Linux requires FUSE support for drive mounting.")
                        color: theme.muted
                        font.pixelSize: 12
                        wrapMode: Text.Wrap
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            Item { Layout.preferredHeight: 28 }
        }
    }
}
