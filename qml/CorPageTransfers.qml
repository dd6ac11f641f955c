import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "CorText.js" as CorText

// Live rows of every upload, download and sync run, newest first.
Rectangle {
    id: page
    objectName: "page_transfers"
    color: theme.bg

    // Given by the main window: its transfer rows and the function that empties them.
    property var transferRows: []
    property var clearTransfers: null

    readonly property int rowCount: transferRows ? transferRows.length : 0
    readonly property bool anyRunning: {
        for (var i = 0; i < rowCount; ++i)
            if (transferRows[i] && transferRows[i].state === "running")
                return true
        return false
    }

    function percentText(row) {
        return mainApp.formatNumber(Math.round((row && row.progress ? row.progress : 0) * 100), 0) + "%"
    }
    function stateColor(row) {
        var st = row ? row.state : ""
        return st === "failed" ? theme.danger : st === "paused" ? theme.warning
             : st === "done" ? theme.success : theme.accent
    }
    function countText(row) {
        if (row && row.filesTotal > 0)
            return i18n.tf("%1 of %2 files", row.filesDone || 0, row.filesTotal)
        if (row && row.state === "failed") return i18n.t("Failed")
        if (row && row.state === "done") return i18n.t("Done")
        return ""
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 24
        spacing: 18

        CorPageHeader {
            title: i18n.t("Transfers")
            titleName: "transfersTitle"
            subtitle: i18n.t("Live upload, download, and sync progress for all Corvane transfers.")

            CorButton {
                id: clearButton
                objectName: "clearListButton"
                iconName: "trash"
                text: i18n.t("Clear List")
                enabled: page.rowCount > 0
                onClicked: if (page.clearTransfers) page.clearTransfers()
            }

            CorButton {
                id: cancelButton
                objectName: "cancelAllButton"
                variant: "danger"
                iconName: "cancel"
                text: i18n.t("Cancel All")
                enabled: page.anyRunning
                onClicked: ftpEngine.cancel_all_transfers()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: theme.radiusLarge
            color: theme.surface
            border.color: theme.border
            clip: true

            ListView {
                id: list
                objectName: "transferList"
                anchors.fill: parent
                anchors.margins: 12
                spacing: 10
                clip: true
                model: page.transferRows
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                delegate: Rectangle {
                    required property var modelData
                    width: ListView.view.width
                    // A failed run tells a line per problem: the row grows with them.
                    height: 92 + Math.max(0, rowMessage.lineCount - 1) * 15
                    radius: theme.radius
                    color: theme.bg
                    border.color: theme.border

                    ColumnLayout {
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                Layout.fillWidth: true
                                // "Upload report.pdf" reads in the chosen language; the name stays.
                                text: CorText.shownName(i18n.t(modelData.name || ""))
                                horizontalAlignment: Text.AlignLeft  // mirrored right to left, whatever the text
                                font.bold: true
                                elide: Text.ElideRight
                                color: theme.text
                            }
                            Text {
                                objectName: "percentLabel"
                                // As wide as "Paused" or "Failed" in the chosen language.
                                Layout.preferredWidth: Math.max(70, implicitWidth)
                                horizontalAlignment: Text.AlignRight
                                font.bold: true
                                text: modelData.state === "failed" ? i18n.t("Failed")
                                      : modelData.state === "paused" ? i18n.t("Paused") : page.percentText(modelData)
                                color: page.stateColor(modelData)
                            }
                        }

                        Rectangle {
                            objectName: "progressTrack"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 6
                            radius: 3
                            color: theme.surfaceAlt
                            border.width: 1
                            border.color: theme.border
                            Rectangle {
                                width: parent.width * Math.max(0, Math.min(1, modelData.progress || 0))
                                height: parent.height
                                radius: 3
                                color: page.stateColor(modelData)
                            }
                        }

                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                objectName: "countLabel"
                                Layout.preferredWidth: 140
                                Layout.alignment: Qt.AlignTop
                                font.pixelSize: 12
                                color: theme.muted
                                text: page.countText(modelData)
                            }
                            Text {
                                id: rowMessage
                                objectName: "transferMessage"
                                Layout.fillWidth: true
                                Layout.alignment: Qt.AlignTop
                                font.pixelSize: 12
                                color: theme.muted
                                maximumLineCount: 4
                                elide: Text.ElideRight
                                horizontalAlignment: Text.AlignLeft
                                // Read in the language shown now, also for a row told before a switch.
                                text: CorText.shownName(mainApp.transferText(modelData.message || ""))
                            }
                        }
                    }
                }
            }

            Text {
                objectName: "emptyText"
                anchors.centerIn: parent
                visible: page.rowCount === 0
                text: i18n.t("No transfers yet")
                font.pixelSize: 15
                color: theme.muted
            }
        }
    }
}
