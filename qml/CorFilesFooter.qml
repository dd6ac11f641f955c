import QtQuick

// Under the last row of the list or the grid: whether more rows come, with three dots pulsing in
// turn while a page loads, then the room the bulk bar needs.
Item {
    id: footer
    property Item filesPage: null
    readonly property bool loading: filesPage.filesLoadingMore
    // Shown while more rows can come, no search is typed and rows are loaded.
    readonly property bool shown: filesPage.searchText === "" && filesPage.listReady && filesPage.rows.count > 0
                                  && (loading || filesPage.filesHasMore || filesPage.filesTotal > filesPage.rows.heldCount)
    // 0 → 1 once per period; each dot is brightest a third of a period after the one before.
    property real phase: 0
    height: 44 + 72

    NumberAnimation on phase {
        objectName: "footerPulse"
        from: 0
        to: 1
        duration: 1100
        loops: Animation.Infinite
        running: footer.shown && footer.loading && footer.visible
    }
    Row {
        id: line
        objectName: "filesFooter"
        visible: footer.shown
        anchors.horizontalCenter: parent.horizontalCenter
        y: 12
        height: 20
        spacing: 8
        Row {
            objectName: "footerDots"
            visible: footer.loading
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Repeater {
                model: 3
                delegate: Rectangle {
                    required property int index
                    // How near this dot's turn the pulse is, 0 (far) to 1 (its turn).
                    readonly property real nearness: {
                        var d = Math.abs(footer.phase - index / 3)
                        return Math.max(0, 1 - Math.min(d, 1 - d) * 3)
                    }
                    width: 6
                    height: 6
                    radius: 3
                    color: theme.accent
                    opacity: 0.3 + 0.7 * nearness
                    scale: 0.8 + 0.35 * nearness
                }
            }
        }
        Text {
            objectName: "footerText"
            anchors.verticalCenter: parent.verticalCenter
            color: theme.muted
            font.pixelSize: 12
            text: footer.loading ? filesPage.tr("Loading more...")
                                 : (filesPage.filesHasMore ? filesPage.tr("Scroll for more") : filesPage.tr("All items loaded"))
        }
    }
}
