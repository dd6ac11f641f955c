import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Layouts
import "CorText.js" as CorText

// The card's picture or document over 90 % of the page, from the card's eye button.
Popup {
    id: full
    objectName: "fullPreview"
    property string name: ""
    property string kind: ""   // "image" or "document"
    property string url: ""
    // The document's web view could not be made.
    signal webFailed()

    function show(shownName, shownKind, address) {
        name = shownName
        kind = shownKind
        url = address
        open()
    }

    modal: true
    focus: true
    anchors.centerIn: parent
    width: Math.round((parent ? parent.width : 800) * 0.9)
    height: Math.round((parent ? parent.height : 600) * 0.9)
    padding: 16
    closePolicy: Popup.CloseOnEscape

    T.Overlay.modal: Rectangle {
        color: theme.dark ? "#aa05070b" : "#66101418"
    }
    background: Rectangle {
        radius: 12
        color: theme.surface
        border.width: 1
        border.color: theme.border
    }
    enter: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 120 } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 90 } }

    contentItem: ColumnLayout {
        spacing: 12
        RowLayout {
            Layout.fillWidth: true
            spacing: 10
            Text {
                objectName: "fullPreviewTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignLeft
                text: full.name !== "" ? CorText.shownName(full.name) : i18n.t("Preview")
                font.pixelSize: 16
                font.family: theme.fontDisplay
                font.weight: Font.DemiBold
                color: theme.text
                elide: Text.ElideMiddle
            }
            CorButton {
                objectName: "fullPreviewClose"
                text: i18n.t("Close")
                onClicked: full.close()
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: theme.radius
            color: theme.surfaceAlt
            clip: true
            Image {
                objectName: "fullPreviewImage"
                anchors.fill: parent
                anchors.margins: 12
                visible: full.kind === "image"
                source: full.visible && full.kind === "image" ? full.url : ""
                fillMode: Image.PreserveAspectFit
                asynchronous: true
            }
            // Made only while the dialog is open and the document's address is known.
            Loader {
                id: web
                objectName: "fullPreviewWeb"
                anchors.fill: parent
                active: full.visible && full.kind === "document" && full.url !== ""
                source: "CorWebPreview.qml"
                onLoaded: item.previewUrl = Qt.binding(function () { return full.url })
                onStatusChanged: if (status === Loader.Error) full.webFailed()
            }
        }
    }
}
