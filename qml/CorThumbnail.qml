import QtQuick

// A row's thumbnail that keeps the picture it shows when the same row gets another address
// for it: a cached copy arriving must not make the tile flicker. An empty address, a Vault
// address or another row always replaces it, so a decrypted picture goes as soon as the Vault
// locks.
Image {
    id: thumb
    property var row: null
    property string address: ""
    // The row whose address was last taken; the choice waits a turn of the event loop, so a
    // row and its address that change one after the other are judged together.
    property string takenKey: ""
    readonly property string rowKey: row ? (row.IsDir ? "d:" : "f:") + String(row.FullPath || row.Name || "") : ""
    asynchronous: true
    fillMode: Image.PreserveAspectCrop
    visible: status === Image.Ready

    function decide() {
        var keep = status === Image.Ready && rowKey === takenKey && address !== ""
                   && address.indexOf("image://vaultthumb/") !== 0
        takenKey = rowKey
        if (!keep && String(source) !== address)
            source = address
    }
    Timer { id: settle; interval: 0; onTriggered: thumb.decide() }
    onAddressChanged: settle.restart()
    onRowKeyChanged: settle.restart()
    Component.onCompleted: decide()
}
