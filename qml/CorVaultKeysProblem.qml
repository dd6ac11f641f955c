import QtQuick
import QtQuick.Layouts

// The account keys' state in a Vault dialog and its problem row: the dialog asks for the
// keys when it opens; until they are there its action waits, and a problem shows here.
Text {
    id: row
    property var vault: null
    // The dialog is open: only then are the keys' answers its business.
    property bool listening: false
    property real maxWidth: 0
    property bool ready: false
    property string problem: ""

    Layout.fillWidth: true
    Layout.maximumWidth: maxWidth
    visible: !ready && problem !== ""
    text: problem
    font.pixelSize: 13
    color: theme.warning
    wrapMode: Text.Wrap

    Connections {
        target: row.vault
        enabled: row.listening
        ignoreUnknownSignals: true
        function onKeysLoaded(ok, problem, title, message) {
            row.ready = ok === true
            row.problem = ok === true ? "" : i18n.t(String(message))
        }
    }
}
