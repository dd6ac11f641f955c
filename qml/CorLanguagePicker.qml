import QtQuick
import QtQuick.Controls.Basic

ComboBox {
    id: picker
    model: i18n.languages
    textRole: "nativeName"
    valueRole: "code"
    hoverEnabled: true
    implicitHeight: 32
    implicitWidth: 190
    font.pixelSize: 13

    function indexOfCode(c) {
        var rows = i18n.languages
        for (var i = 0; i < rows.length; ++i)
            if (rows[i].code === c)
                return i
        return 0
    }
    currentIndex: indexOfCode(i18n.code)
    readonly property var currentRow: i18n.languages.length > 0 ? i18n.languages[currentIndex] : null

    onActivated: function(index) {
        var row = i18n.languages[index]
        if (row && row.code !== i18n.code)
            i18n.load(row.code, true)
        // Keep the shown row bound to the loaded language.
        currentIndex = Qt.binding(function() { return picker.indexOfCode(i18n.code) })
    }

    background: Rectangle {
        radius: theme.radius
        color: theme.surface
        border.width: 1
        border.color: picker.hovered ? theme.accent : theme.border
    }

    contentItem: Item {
        CorIcon {
            id: globe
            name: "globe"
            size: 14
            color: theme.muted
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            anchors.left: globe.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.rightMargin: 30
            anchors.verticalCenter: parent.verticalCenter
            text: picker.currentRow ? picker.currentRow.nativeName : ""
            font.pixelSize: 13
            color: theme.text
            elide: Text.ElideRight
        }
    }

    indicator: CorIcon {
        name: "chevron-down"
        size: 14
        color: theme.muted
        x: picker.mirrored ? 10 : picker.width - width - 10
        y: (picker.height - height) / 2
    }

    delegate: ItemDelegate {
        id: row
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : 220
        height: 32
        highlighted: picker.highlightedIndex === index
        leftPadding: 4
        rightPadding: 14  // clear of the scroll bar
        contentItem: Row {
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.nativeName
                font.pixelSize: 13
                color: theme.text
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.modelData.name !== row.modelData.nativeName
                text: row.modelData.name
                font.pixelSize: 11
                color: theme.muted
            }
            CorIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: row.modelData.code === i18n.code
                name: "check"
                size: 13
                color: theme.accent
            }
        }
        background: Rectangle {
            radius: theme.radius - 3
            color: row.highlighted ? theme.accentSoft : "transparent"
        }
    }

    popup: Popup {
        objectName: "languageList"
        y: picker.height + 4
        x: picker.mirrored ? picker.width - width : 0
        width: Math.max(270, picker.width)
        implicitHeight: Math.min(list.contentHeight + 12, 360)
        // Kept inside the window: flipped above the field or shortened, and the list scrolls.
        margins: 8
        padding: 6
        contentItem: ListView {
            id: list
            objectName: "languageListView"
            clip: true
            implicitHeight: contentHeight
            boundsBehavior: Flickable.StopAtBounds
            model: picker.popup.visible ? picker.delegateModel : null
            currentIndex: picker.highlightedIndex
            ScrollBar.vertical: ScrollBar { policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        }
        background: Rectangle {
            radius: theme.radius
            color: theme.surface
            border.width: 1
            border.color: theme.border
        }
    }
}
