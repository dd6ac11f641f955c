// The file page's dialogs, pickers and item menu, each made the first time it is
// opened (CorOnDemand) and placed over the page.
import QtQuick
import QtQuick.Controls
import "CorFileKinds.js" as Kinds
import "CorText.js" as CorText

QtObject {
    id: dialogs
    property Item filesPage: null

    property CorOnDemand versionsDialog: CorOnDemand {
        host: dialogs.filesPage
        CorVersionsDialog {
            onChanged: function (row) { dialogs.filesPage.refreshKeeping(row) }
            onHistoryLoaded: function (row, olderCount, currentNumber) {
                if (!row) return
                // The dialog's copy predates a restore; the page's row may already be the new listing's.
                var rows = dialogs.filesPage.rows
                row = rows.find(rows.pathOf(row)) || row
                row.versions = olderCount
                row.version_no = currentNumber
                dialogs.filesPage.touchRow(row)
            }
            onVaultUnlockNeeded: function (token) { dialogs.filesPage.resumeVersionDownload(token) }
        }
    }

    property CorOnDemand uploadDialog: CorOnDemand {
        host: dialogs.filesPage
        CorFilePicker {
            objectName: "uploadFilesPicker"
            title: dialogs.filesPage.tr("Upload files")
            multiple: true
            onAccepted: dialogs.filesPage.uploadItems(selectedFiles)
        }
    }

    property CorOnDemand saveCopyFolderDialog: CorOnDemand {
        host: dialogs.filesPage
        CorFilePicker {
            selectFolder: true
            objectName: "saveCopyFolderPicker"
            title: dialogs.filesPage.tr("Save copy")
            onAccepted: {
                var v = ftpEngine.vault
                if (v && typeof v.save_copies === "function")
                    v.save_copies(dialogs.filesPage.pendingSaveCopyRows, selectedFolder)
                dialogs.filesPage.pendingSaveCopyRows = ""
            }
        }
    }

    property CorOnDemand vaultCopyFolderDialog: CorOnDemand {
        host: dialogs.filesPage
        CorFilePicker {
            selectFolder: true
            objectName: "vaultCopyFolderPicker"
            title: dialogs.filesPage.tr("Save copy")
            onAccepted: {
                ftpEngine.vault.download_items(dialogs.filesPage.pendingVaultRows, selectedFolder)
                dialogs.filesPage.pendingVaultRows = ""
            }
        }
    }

    property CorOnDemand newVaultDialog: CorOnDemand { host: dialogs.filesPage; CorNewVaultDialog {} }
    property CorOnDemand encryptFolderDialog: CorOnDemand { host: dialogs.filesPage; CorEncryptFolderDialog {} }

    property CorOnDemand uploadFolderDialog: CorOnDemand {
        host: dialogs.filesPage
        CorFilePicker {
            selectFolder: true
            objectName: "uploadFolderPicker"
            title: dialogs.filesPage.tr("Upload folder")
            onAccepted: dialogs.filesPage.uploadItems([selectedFolder])
        }
    }

    property CorOnDemand newFolderDialog: CorOnDemand {
        host: dialogs.filesPage
        CorNameDialog {
            objectName: "newFolderDialog"
            iconName: "folder"
            titleText: dialogs.filesPage.tr("New Folder")
            subtitleText: dialogs.filesPage.currentPath === "/" ? dialogs.filesPage.tr("Create in Root")
                          : dialogs.filesPage.fill(dialogs.filesPage.tr("Create in %1"), dialogs.filesPage.currentPath)
            hintText: dialogs.filesPage.tr("Choose a clear name for the folder.")
            placeholder: dialogs.filesPage.tr("Folder name")
            acceptText: dialogs.filesPage.tr("Create")
            onSubmitted: function (name) { ftpEngine.create_remote_folder(dialogs.filesPage.joinPath(dialogs.filesPage.currentPath, name.trim())) }
        }
    }

    property CorOnDemand renameDialog: CorOnDemand {
        host: dialogs.filesPage
        CorNameDialog {
            objectName: "renameDialog"
            readonly property bool forFolder: !!(dialogs.filesPage.pendingRenameItem && dialogs.filesPage.pendingRenameItem.IsDir)
            iconName: forFolder ? "folder" : "edit"
            titleText: dialogs.filesPage.tr("Rename")
            subtitleText: CorText.shownName(dialogs.filesPage.pendingRenameItem ? dialogs.filesPage.pendingRenameItem.Name : "")
            hintText: forFolder ? dialogs.filesPage.tr("Enter a new name for the folder.") : dialogs.filesPage.tr("Enter a new name for the file.")
            placeholder: dialogs.filesPage.tr("New name")
            acceptText: dialogs.filesPage.tr("Rename")
            onSubmitted: function (name) {
                var row = dialogs.filesPage.pendingRenameItem
                dialogs.filesPage.pendingRenameItem = null
                if (row)
                    ftpEngine.rename_remote_item(dialogs.filesPage.itemPath(row), name, !!row.IsDir, String(row.file_code || ""),
                                                 Number(row.fld_id) || 0)
            }
            onRejected: dialogs.filesPage.pendingRenameItem = null
        }
    }

    property CorOnDemand newFileDialog: CorOnDemand {
        host: dialogs.filesPage
        CorNameDialog {
            objectName: "newFileDialog"
            cardWidth: 400
            iconName: "doc"
            titleText: dialogs.filesPage.newFileTitle(dialogs.filesPage.pendingNewFileKind)
            subtitleText: dialogs.filesPage.fill(dialogs.filesPage.tr(
                                                     ["docx", "xlsx", "pptx"].indexOf(dialogs.filesPage.pendingNewFileKind) >= 0
                                                     ? "Created in %1. It opens in your desktop app straight away."
                                                     : "Created in %1"),
                                                 dialogs.filesPage.currentPath === "/" ? dialogs.filesPage.tr("My Files")
                                                                                       : dialogs.filesPage.currentPath)
            placeholder: dialogs.filesPage.tr("Name")
            suffix: "." + dialogs.filesPage.pendingNewFileKind
            acceptText: dialogs.filesPage.tr("Create")
            onSubmitted: function (name) { dialogs.filesPage.newFile(dialogs.filesPage.pendingNewFileKind, name) }
        }
    }

    property CorOnDemand passwordDialog: CorOnDemand {
        host: dialogs.filesPage
        CorNameDialog {
            objectName: "passwordDialog"
            secret: true
            iconName: "lock"
            titleText: dialogs.filesPage.tr("Set Link Password")
            subtitleText: CorText.shownName(dialogs.filesPage.pendingPasswordItem ? dialogs.filesPage.pendingPasswordItem.Name : "")
            hintText: dialogs.filesPage.tr("Leave blank to remove the link password.")
            placeholder: dialogs.filesPage.tr("Password")
            acceptText: dialogs.filesPage.tr("Save")
            removeText: dialogs.filesPage.folderSettingsRev >= 0 && Kinds.itemHasPassword(dialogs.filesPage.pendingPasswordItem) ? dialogs.filesPage.tr("Remove password") : ""
            onSubmitted: function (password) {
                var row = dialogs.filesPage.pendingPasswordItem
                dialogs.filesPage.pendingPasswordItem = null
                if (row) dialogs.filesPage.setPassword(row, password)
            }
            onRemoveRequested: {
                var row = dialogs.filesPage.pendingPasswordItem
                dialogs.filesPage.pendingPasswordItem = null
                if (row) dialogs.filesPage.setPassword(row, "")
            }
            onRejected: dialogs.filesPage.pendingPasswordItem = null
        }
    }

    // The item menu of one row.
    property CorOnDemand itemMenu: CorOnDemand {
        host: dialogs.filesPage
        CorItemMenu { filesPage: dialogs.filesPage }
    }

    property CorOnDemand confirmDeleteDialog: CorOnDemand {
        host: dialogs.filesPage
        CorConfirmDeleteDialog {
            onConfirmed: function (rows) { dialogs.filesPage.removeForGood(rows) }
        }
    }
    property CorOnDemand expiryDialog: CorOnDemand {
        host: dialogs.filesPage
        CorLinkExpiryDialog {
            objectName: "expiryDialog"
            onChosen: function (item, mode, value, share) { dialogs.filesPage.sendExpiry(item, mode, value, share) }
        }
    }
    property CorOnDemand peopleDialog: CorOnDemand {
        host: dialogs.filesPage
        CorPeopleDialog {
            objectName: "peopleDialog"
            onCountChanged: function (item, count) {
                item.shared_with = count
                dialogs.filesPage.noteRowChanged(item)
            }
        }
    }
}
