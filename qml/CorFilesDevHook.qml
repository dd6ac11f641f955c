import QtQuick

// The developer hook of the file page (`devAction`, set from the environment at start): "savetext"
// edits the first text shown and saves it as the Save button does; "editoffice" opens the row that
// `devSelectName` names in the desktop editor. Both act once and are then cleared.
QtObject {
    id: hook
    property Item filesPage: null
    readonly property Item preview: filesPage ? filesPage.previewPane : null
    readonly property string action: filesPage ? filesPage.devAction : ""

    // The row the start hint chose: true when the hook took it over.
    function takeSelected(row) {
        if (action !== "editoffice" || !row)
            return false
        filesPage.devAction = ""
        // Never the plain road for a Vault file (its plain text would replace it); another kind is
        // only activated.
        if (filesPage.plainBlocked(row)) {
            filesPage.sayLine("error", filesPage.tr("Encrypted files can't be edited here."), row)
            return true
        }
        if (!filesPage.canEditInApp(row))
            return false
        filesPage.selectRow(row)
        filesPage.editRow(row)
        return true
    }
    function textShown() {
        if (action !== "savetext" || !preview || preview.kind !== "text" || preview.loading || !preview.mayEdit)
            return
        filesPage.devAction = ""
        preview.beginEdit()
        preview.textEditor.text = preview.text + "edited by CorvaneSync dev test " + new Date().toISOString() + "\n"
        saveTimer.restart()
    }

    property Connections previewWatch: Connections {
        target: hook.preview
        function onLoadingChanged() { hook.textShown() }
    }
    property Timer saveTimer: Timer {
        interval: 1500
        repeat: false
        onTriggered: if (hook.preview && hook.preview.editing) hook.preview.saveEdit()
    }
}
