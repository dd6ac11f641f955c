import QtQuick

// The pointer of a folder card or a file tile: clicks and double clicks go to the page,
// and a left press arms moving the row (or the ticked rows) onto a folder by dragging.
MouseArea {
    id: mouse
    property Item filesPage: null
    property var row: null
    property Item dragProxy: null
    // The item the pointer's position is taken in (the card or tile this fills).
    property Item anchorItem: parent

    hoverEnabled: true
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    drag.target: filesPage.trashMode ? null : dragProxy
    drag.threshold: 8
    preventStealing: !filesPage.trashMode
    onPressed: function (e) { if (e.button === Qt.LeftButton) filesPage.armDrag(mouse.row, mouse.anchorItem, e.x, e.y) }
    onReleased: filesPage.endDrag()
    drag.onActiveChanged: filesPage.dragMoved(drag.active)
    onClicked: function (e) { filesPage.pointerClick(mouse.row, e.button, e.modifiers, e.x, e.y, mouse.anchorItem) }
    onDoubleClicked: filesPage.openItem(mouse.row)
}
