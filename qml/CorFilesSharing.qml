// The file page's sharing: a setting shown changed at once and put back when the
// server refuses it, link end dates counted down on screen, and "Copy Share Link",
// which copies a link held, shares first, or asks the Vault for its link with keys.
import QtQuick
import "CorFileKinds.js" as Kinds

QtObject {
    property Item filesPage: null

    // ---- sharing settings ----
    // The row held at `path`: the page's own copy when it shows that row, so changes reach it.
    function rowByPath(path) {
        var row = filesPage.rows.find(filesPage.cleanPath(path))
        if (!row) return null
        if (filesPage.sameRow(filesPage.selectedItem, row)) return filesPage.selectedItem
        if (filesPage.sameRow(filesPage.actionItem, row)) return filesPage.actionItem
        return row
    }
    function noteRowChanged(row) {
        filesPage.folderSettingsRev += 1
        filesPage.touchRow(row)
    }
    function changeSettingNow(row, key, value) {
        var id = filesPage.itemPath(row) + "|" + key, map = Object.assign({}, filesPage.pendingSetting)
        map[id] = (map[id] || []).concat([Kinds.settingNow(row, key)])
        filesPage.pendingSetting = map
        Kinds.applySettingValue(row, key, value)
        if (key === "sharedLink" || key === "uploadLink") clearExpiryLocal(row)
        noteRowChanged(row)
    }
    function settingResult(path, key, ok, message, value) {
        var row = rowByPath(path), id = filesPage.cleanPath(path) + "|" + key
        var map = Object.assign({}, filesPage.pendingSetting), list = (map[id] || []).slice()
        var earlier = list.length > 0 ? list.shift() : undefined
        if (list.length > 0) map[id] = list
        else delete map[id]
        if (!ok) {
            if (list.length > 0) list[0] = earlier
            else if (row && earlier !== undefined) {
                Kinds.applySettingValue(row, key, earlier)
                noteRowChanged(row)
            }
            filesPage.pendingSetting = map
            filesPage.sayLine("error", filesPage.tr(message), path)
            if (key === "sharedLink" || key === "uploadLink") filesPage.quietReread()
            return
        }
        filesPage.pendingSetting = map
        if (key === "sharedLink" && String(value) === "1" && row) {
            filesPage.lastShareItem = row
            offerExpiry(row, filesPage.tr("Sharing is on."))
        }
        if (key === "versions") {
            if (row && list.length === 0) {
                row.versions_enabled = String(value) === "1" ? 1 : 0
                noteRowChanged(row)
            }
            filesPage.say("info", "", String(value) === "1" ? "File versions are on for this folder"
                                                  : "File versions are off for this folder", "")
        }
        if (key === "color" && row && list.length === 0) {
            row.fld_color = String(value || "")
            noteRowChanged(row)
        }
    }
    function setSharing(row, on) {
        changeSettingNow(row, "sharedLink", on)
        var fs = ftpEngine.folderSettings
        if (!fs) return
        if (row.IsDir) fs.set_folder_links(filesPage.itemPath(row), on, Kinds.itemUploadLink(row), "sharedLink")
        else fs.set_file_sharing(filesPage.itemPath(row), String(row.file_code || ""), on)
    }
    function setPassword(row, password) {
        changeSettingNow(row, "password", String(password) !== "")
        if (ftpEngine.folderSettings) ftpEngine.folderSettings.set_password(filesPage.itemPath(row), !!row.IsDir, String(password))
    }
    // A folder's sharing or upload link from the side pane: the server writes both, so both are sent.
    function applyFolderSetting(row, key, value) {
        if (!row) return
        if (key === "color") {
            changeSettingNow(row, "color", String(value || ""))
            if (ftpEngine.folderSettings)
                ftpEngine.folderSettings.set_color(String(row.fld_id || "0"), filesPage.itemPath(row), String(value || ""))
            return
        }
        var shared = key === "sharedLink" ? value : Kinds.itemIsPublic(row)
        var upload = key === "uploadLink" ? value : Kinds.itemUploadLink(row)
        changeSettingNow(row, key, value)
        if (ftpEngine.folderSettings) ftpEngine.folderSettings.set_folder_links(filesPage.itemPath(row), shared, upload, key)
    }
    function clearExpiryLocal(row) {
        if (!row || Kinds.expirySecondsRaw(row, Date.now()) < 0) return
        row.link_expires_in = null
        row.link_expiry_t0 = 0
        filesPage.touchRow(row)
        filesPage.refreshAnyExpiry()
    }
    function openExpiry(row) {
        if (filesPage.trashMode) return
        var left = filesPage.itemExpiryLeft(row)
        filesPage.fileDialogs.expiryDialog.get().openFor(row, false, left > 0 ? left : -1)
    }
    function openShareLimited(row) { filesPage.fileDialogs.expiryDialog.get().openFor(row, true, -1) }
    function sendExpiry(item, mode, value, share) {
        var le = ftpEngine.linkExpiry
        if (!le || typeof le.request !== "function") return
        var link = item.IsDir ? (item.fld_token ? (typeof mainApp !== "undefined" ? mainApp.siteRoot : "") + "/f/" + item.fld_token : "")
                              : String(item.link || "")
        le.request(JSON.stringify({ "kind": item.IsDir ? "folder" : "file", "path": filesPage.itemPath(item),
                                    "id": item.IsDir ? String(item.fld_id || "0") : String(item.file_code || ""),
                                    "mode": mode, "value": value, "share": share, "purpose": share ? "share" : "set",
                                    "vault": Kinds.itemEncrypted(item) || filesPage.inVault, "link": link }))
    }
    function expiryDone(path, purpose, ok, message, resultJson) {
        if (!ok) { filesPage.sayLine("error", filesPage.tr(message), path); return }
        var r
        try { r = JSON.parse(resultJson) } catch (e) { r = {} }
        var row = rowByPath(path)
        if (row && r) {
            row.link_expires_in = r.left === undefined || r.left === null ? null : r.left
            row.link_expiry_t0 = row.link_expires_in === null ? 0 : Date.now()
            if (row.IsDir) {
                row.fld_public = r.shared ? 1 : 0
                row["public"] = r.shared ? 1 : 0
                if (r.fld_token) row.fld_token = r.fld_token
            } else {
                row["public"] = r.shared ? 0 : 1
                row.only_me = r.shared ? 0 : 1
            }
            noteRowChanged(row)
            filesPage.refreshAnyExpiry()
        }
        var words = r && r.left !== undefined && r.left !== null ? filesPage.expiryText(Number(r.left)) : ""
        if (purpose === "share")
            filesPage.sayLine("info", filesPage.fill(filesPage.tr(r && r.copied ? "Shared. Link copied. %1" : "Shared. %1. Use Copy link."), words), path)
        else
            filesPage.sayLine("info", words === "" ? filesPage.tr("The link does not end") : filesPage.fill(filesPage.tr("Saved. %1"), words), path)
    }

    function folderShareLink(row) {
        var root = typeof mainApp !== "undefined" && mainApp ? mainApp.siteRoot : ""
        return row && row.fld_token ? root + "/f/" + row.fld_token : ""
    }
    // An item already shared with a link only copies it (sharing again would drop its end date);
    // anything else is shared first and shown shared at once.
    function copyLink(row) {
        filesPage.lastShareItem = row
        // A Vault item's link carries its keys; the Vault makes it, never the plain share.
        if (row.IsDir ? filesPage.isVaultFolder(row) : (Kinds.itemEncrypted(row) || filesPage.isEncryptedFile(row))) {
            copyVaultLink(row)
            return
        }
        var le = ftpEngine.linkExpiry
        var shared = Kinds.itemIsPublic(row)
        var link = row.IsDir ? folderShareLink(row) : String(row.link || "")
        if (shared && link !== "" && le && typeof le.copy_link === "function") {
            le.copy_link(link)
            return
        }
        ftpEngine.share_and_copy_link(filesPage.itemPath(row), !!row.IsDir, link, row.IsDir ? "" : String(row.file_code || ""),
                                      row.IsDir ? String(row.fld_token || "") : "")
        Kinds.applySettingValue(row, "sharedLink", true)
        noteRowChanged(row)
    }
    function copyVaultLink(row) {
        if (!Kinds.itemIsPublic(row)) {
            if (row.IsDir) filesPage.say("error", "Private folder", "This folder is private. Share it first, then copy the link.", "")
            else filesPage.say("error", "Private file", "This file is set to \"Only me\". Share it first, then copy the link.", "")
            return
        }
        var json = JSON.stringify(row)
        filesPage.ensureUnlocked(function () { filesPage.vault.copy_share_link(json) })
    }
    // A shared item without an end date is offered one along with the message.
    function offerExpiry(row, line) {
        if (row && !filesPage.trashMode && Kinds.itemIsPublic(row) && Kinds.expirySecondsRaw(row, Date.now()) < 0)
            filesPage.sayAction("info", line, filesPage.tr("Set expiry"), function () { openExpiry(row) }, row)
        else
            filesPage.sayLine("info", line, row || undefined)
    }
}
