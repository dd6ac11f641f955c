import QtQuick
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

// A row of the shell's light listing, drawn where the file page draws its row (CorFileRow):
// tick box, icon, name with its badges and kind, then the Modified, Size and Access columns and
// the "…" slot, in plain Qt Quick items. The row a person points at or chooses looks as it does
// there; what is chosen here the page carries out when it takes over.
Item {
    id: rowRoot
    property var row: null
    property bool ticked: false
    property bool current: false
    property bool anyTicked: false
    property var columns: ({ size: true, modified: true, access: true })
    property int accessWidth: 80
    signal leftClicked(int modifiers)
    signal doubleClicked()
    signal tickToggled()

    readonly property bool isDir: !!(row && row.IsDir)
    readonly property bool hovered: mouse.containsMouse || tickArea.containsMouse || menuArea.containsMouse
    readonly property bool pressed: mouse.pressed || tickArea.pressed || menuArea.pressed
    readonly property var toneColors: Kinds.tone(row, theme)
    readonly property int expiryLeft: Kinds.itemIsPublic(row) ? Math.max(0, Kinds.expirySecondsRaw(row, Date.now())) : 0
    readonly property string expiryText: {
        if (expiryLeft <= 0)
            return ""
        var w = Kinds.expiryWords(expiryLeft)
        return w.arg === "" ? i18n.t(w.text) : i18n.fill(i18n.t(w.text), [w.arg])
    }
    readonly property bool expiryAmber: expiryLeft > 0 && expiryLeft < 86400
    property bool versionsOffered: false
    readonly property string versionPill: versionsOffered && row && !row.IsDir && Number(row.versions) > 0
                                          ? "v" + Math.max(2, Number(row.version_no) || 0) : ""
    readonly property bool hasBadges: Kinds.itemEncrypted(row) || Kinds.itemHasPassword(row) || Kinds.itemUploadLink(row)
                                      || (!columns.access && expiryLeft > 0) || versionPill !== "" || Kinds.itemS3Bucket(row)
    // Where each column ends, from the row's end, as the page's row lays them out.
    readonly property int accessEnd: 6 + 28 + 10
    readonly property int sizeEnd: accessEnd + (columns.access ? accessWidth + 10 : 0)
    readonly property int modifiedEnd: sizeEnd + (columns.size ? 80 + 10 : 0)
    readonly property int nameEnd: modifiedEnd + (columns.modified ? 112 + 10 : 0)
    height: 46

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: rowRoot.ticked || rowRoot.current ? theme.accentSoft : (rowRoot.hovered ? theme.surfaceAlt : "transparent")
        border.width: rowRoot.ticked || rowRoot.current ? 1 : 0
        border.color: theme.accent
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: function (e) { rowRoot.leftClicked(e.modifiers) }
        onDoubleClicked: rowRoot.doubleClicked()
    }

    Rectangle {
        objectName: "shellRowTick"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 5
        opacity: rowRoot.hovered || rowRoot.ticked || rowRoot.anyTicked ? 1 : 0
        color: rowRoot.ticked ? theme.accent : theme.surface
        border.width: 1
        border.color: rowRoot.ticked ? theme.accent : theme.border
        // The row's rarer parts are made only while they show: many rows are made at once.
        Loader {
            anchors.centerIn: parent
            active: rowRoot.ticked
            sourceComponent: Component { CorIcon { name: "check"; size: 13; color: "#ffffff" } }
        }
        MouseArea {
            id: tickArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: rowRoot.tickToggled()
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.leftMargin: 38
        anchors.verticalCenter: parent.verticalCenter
        width: 30
        height: 30
        radius: 8
        color: thumb.status === Image.Ready ? "transparent" : rowRoot.toneColors.tile
        clip: true
        CorIcon {
            anchors.centerIn: parent
            visible: thumb.status !== Image.Ready
            name: Kinds.kindIcon(rowRoot.row)
            filled: rowRoot.isDir
            size: rowRoot.isDir ? 18 : 16
            color: rowRoot.toneColors.glyph
        }
        // Only a copy already on this computer: the page asks the service for the others.
        Loader {
            id: thumb
            readonly property int status: item ? item.status : Image.Null
            anchors.fill: parent
            active: address !== ""
            readonly property string address: rowRoot.row && !rowRoot.row.IsDir && !Kinds.itemEncrypted(rowRoot.row)
                                              && rowRoot.row.thumbnail_local ? String(rowRoot.row.thumbnail_local) : ""
            sourceComponent: Component {
                Image {
                    asynchronous: true
                    fillMode: Image.PreserveAspectCrop
                    visible: status === Image.Ready
                    sourceSize.width: 60
                    sourceSize.height: 60
                    source: thumb.address
                }
            }
        }
    }

    Item {
        id: nameColumn
        anchors.left: parent.left
        anchors.leftMargin: 78
        width: Math.max(0, rowRoot.width - 78 - rowRoot.nameEnd)
        height: name.height + 1 + subtitle.height
        // Centred as the page's layout centres it, on whole pixels.
        y: Math.round((rowRoot.height - height) / 2)
        Row {
            id: nameLine
            anchors.left: parent.left
            height: name.height
            spacing: 5
            Text {
                id: name
                objectName: "shellRowName"
                width: Math.min(implicitWidth, Math.max(0, nameColumn.width - badges.width - (badges.width > 0 ? 5 : 0)))
                text: CorText.shownName(rowRoot.row ? rowRoot.row.Name : "")
                horizontalAlignment: Text.AlignLeft
                color: theme.text
                font.pixelSize: 13
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
            // The badges a row has, made only for a row that has any.
            Loader {
                id: badges
                anchors.verticalCenter: parent.verticalCenter
                active: rowRoot.hasBadges
                visible: active
                sourceComponent: Component {
                    Row {
                        spacing: 5
                        CorIcon {
                            visible: Kinds.itemEncrypted(rowRoot.row)
                            anchors.verticalCenter: parent.verticalCenter
                            name: "shield-check"
                            size: 13
                            color: theme.success
                        }
                        CorIcon {
                            visible: Kinds.itemHasPassword(rowRoot.row)
                            anchors.verticalCenter: parent.verticalCenter
                            name: "lock"
                            size: 12
                            color: theme.muted
                        }
                        CorIcon {
                            visible: Kinds.itemUploadLink(rowRoot.row)
                            anchors.verticalCenter: parent.verticalCenter
                            name: "upload"
                            size: 12
                            color: theme.muted
                        }
                        Text {
                            visible: !rowRoot.columns.access && rowRoot.expiryLeft > 0
                            anchors.verticalCenter: parent.verticalCenter
                            text: rowRoot.expiryText
                            font.pixelSize: 11
                            color: rowRoot.expiryAmber ? theme.warning : theme.muted
                        }
                        Rectangle {
                            visible: rowRoot.versionPill !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            height: 16
                            width: pillText.implicitWidth + 10
                            radius: 8
                            color: theme.accentSoft
                            Text {
                                id: pillText
                                anchors.centerIn: parent
                                text: rowRoot.versionPill
                                color: theme.accent
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                            }
                        }
                        Rectangle {
                            visible: Kinds.itemS3Bucket(rowRoot.row)
                            anchors.verticalCenter: parent.verticalCenter
                            height: 16
                            width: s3Text.implicitWidth + 10
                            radius: 8
                            color: theme.warningSoft
                            Text {
                                id: s3Text
                                anchors.centerIn: parent
                                text: i18n.t("S3")
                                color: theme.warning
                                font.pixelSize: 10
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }
            }
        }
        Text {
            id: subtitle
            anchors.left: parent.left
            anchors.right: parent.right
            y: name.height + 1
            text: rowRoot.row ? i18n.t(rowRoot.isDir ? "Folder" : Kinds.kindLabel(rowRoot.row)) : ""
            horizontalAlignment: Text.AlignLeft
            color: theme.muted
            font.pixelSize: 11
            elide: Text.ElideRight
        }
    }

    Text {
        objectName: "shellRowModified"
        visible: rowRoot.columns.modified
        anchors.right: parent.right
        anchors.rightMargin: rowRoot.modifiedEnd
        anchors.verticalCenter: parent.verticalCenter
        width: 112
        horizontalAlignment: Text.AlignRight
        text: Kinds.modifiedLabel(rowRoot.row, i18n.locale)
        color: theme.muted
        font.pixelSize: 12
        elide: Text.ElideRight
    }
    Text {
        objectName: "shellRowSize"
        visible: rowRoot.columns.size
        anchors.right: parent.right
        anchors.rightMargin: rowRoot.sizeEnd
        anchors.verticalCenter: parent.verticalCenter
        width: 80
        horizontalAlignment: Text.AlignRight
        text: !rowRoot.row || rowRoot.isDir ? "\u2014"
              : Kinds.sizeLabel(rowRoot.row.Size, function (b) { return CorText.bytes(b, i18n.locale) },
                                function (v, d) { return CorText.number(v, d, i18n.locale) })
        color: theme.muted
        font.pixelSize: 12
    }
    Rectangle {
        objectName: "shellRowAccess"
        visible: rowRoot.columns.access
        anchors.right: parent.right
        anchors.rightMargin: rowRoot.accessEnd
        anchors.verticalCenter: parent.verticalCenter
        readonly property bool shared: Kinds.itemIsPublic(rowRoot.row)
        width: accessText.implicitWidth + 16
        height: 22
        radius: 11
        color: rowRoot.expiryLeft > 0 ? (rowRoot.expiryAmber ? theme.warningSoft : theme.accentSoft)
             : (shared ? theme.successSoft : theme.surfaceAlt)
        Text {
            id: accessText
            anchors.centerIn: parent
            text: rowRoot.expiryLeft > 0 ? rowRoot.expiryText : i18n.t(parent.shared ? "Shared" : "Private")
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: rowRoot.expiryLeft > 0 ? (rowRoot.expiryAmber ? theme.warning : theme.accent)
                 : (parent.shared ? theme.success : theme.muted)
        }
    }
    // The "…" button's place, shown on a row pointed at or chosen; a click here chooses the row.
    MouseArea {
        id: menuArea
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        hoverEnabled: true
        onClicked: rowRoot.leftClicked(0)
        Loader {
            anchors.fill: parent
            active: rowRoot.hovered || rowRoot.current
            sourceComponent: Component {
                Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: theme.radius
                        color: menuArea.containsMouse ? theme.surfaceAlt : "transparent"
                    }
                    CorIcon {
                        x: 6.5
                        anchors.verticalCenter: parent.verticalCenter
                        name: "more"
                        size: 15
                        color: theme.muted
                    }
                }
            }
        }
    }
}
