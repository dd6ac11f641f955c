import QtQuick
import QtQuick.Layouts

// The folder panel's colour row: the default swatch and eleven colours; the chosen one
// carries a ring and a tick. The page decides, so a click only reports the swatch.
ColumnLayout {
    id: colourRow
    property string label: ""
    property string current: ""
    signal chosen(string value)
    readonly property var swatches: ["", "#E5484D", "#F76B15", "#F4B13D", "#30A46C", "#12A594", "#3E63DD",
                                     "#5B5BD6", "#8E4EC6", "#D6409F", "#A18072", "#697386"]
    Layout.fillWidth: true
    spacing: 6
    Text { text: colourRow.label; color: theme.text; font.pixelSize: 13 }
    Flow {
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: colourRow.swatches
            delegate: Rectangle {
                id: swatch
                required property string modelData
                required property int index
                readonly property bool picked: colourRow.current.toLowerCase() === modelData.toLowerCase()
                objectName: "colourSwatch" + index
                width: 24
                height: 24
                radius: 12
                color: modelData === "" ? theme.warning : modelData
                border.width: picked ? 2 : 0
                border.color: theme.text
                Accessible.role: Accessible.Button
                Accessible.name: modelData === "" ? i18n.t("Default") : modelData
                Rectangle {
                    visible: swatch.picked
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    radius: 9
                    color: "transparent"
                    border.width: 2
                    border.color: theme.surface
                }
                CorIcon {
                    anchors.centerIn: parent
                    visible: swatch.picked || swatch.modelData === ""
                    name: swatch.picked ? "check" : "folder"
                    size: swatch.picked ? 12 : 11
                    // A dark tick on light swatches, a white one on the rest.
                    readonly property color base: swatch.color
                    color: base.r * 0.299 + base.g * 0.587 + base.b * 0.114 > 0.6 ? "#1c1c1c" : "#ffffff"
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: if (!swatch.picked) colourRow.chosen(swatch.modelData)
                }
            }
        }
    }
}
