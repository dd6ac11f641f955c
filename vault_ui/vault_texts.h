/*
 * Fixed sentences and limits shared by the Vault's window code, which passes them to signals and
 * to Transfers rows. T_ names are sentences for the user, and the P_ name is a problem word for
 * code to compare. They are inline, so several sources can include the header without duplicate
 * definitions.
 */
#pragma once
// The Vault's own texts on screen, and the limits of opening a file.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace cor_vault_qt {

// 300 × 1024 × 1024.
inline constexpr std::int64_t OPEN_FILE_CAP = 314572800;
// 2 × 1024 × 1024.
inline constexpr std::size_t TEXT_PREVIEW_LIMIT = 2097152;
inline constexpr int EXTERNAL_HOLD_SECONDS = 120;

inline const QString T_LINK_COPIED = QStringLiteral("Link copied");
// %1 is a place for QString::arg(), so a reworded text has to keep it.
inline const QString T_LINK_TRUNCATED = QStringLiteral("The link covers the first %1 encrypted files of this folder.");
inline const QString T_SAVED_TO = QStringLiteral("Saved a decrypted copy to %1");
inline const QString T_OPENED_EXTERNAL = QStringLiteral("Opened with your default app");
inline const QString T_USE_SAVE_COPY = QStringLiteral("This file is encrypted. Use Save copy to get a decrypted copy.");
inline const QString T_NO_EDIT = QStringLiteral("Encrypted files can't be edited here.");
inline const QString T_LOCKED = QStringLiteral("Your Vault is locked");
inline const QString T_NEEDS_DOWNLOAD_PLAYER = QStringLiteral("This format needs the download player");
inline const QString T_BAD_KEY_FILE = QStringLiteral("That file isn't a master key file.");
// Sent as the problem of unlockFinished, with T_BAD_KEY_FILE beside it as the message.
inline const QString P_BAD_KEY_FILE = QStringLiteral("bad_key_file");
inline const QString T_SAVE_FAILED = QStringLiteral("Couldn't save the file. Check the folder and try again.");
// Block reasons of plain roads into or out of a Vault folder.
inline const QString T_VAULT_FOLDER =
    QStringLiteral("Vault folders can't take plain uploads or downloads yet. Nothing was moved.");
inline const QString T_STAYS_IN_VAULT = QStringLiteral(
    "Encrypted files stay in your Vault. Move the file to a Vault folder, or use Save copy to get a decrypted copy.");
// Ends an item stopped by the OFFLINE problem. The promise about skipped files rests on the name
// check in _upload_files().
inline const QString T_UPLOAD_CUT = QStringLiteral(
    "The connection dropped and the upload stopped. Upload it again once you're back online; files already in Corvane "
    "are skipped.");
inline const QString T_NOT_CHECKED =
    QStringLiteral("Couldn't check whether this is in your Vault. Check your connection and try again.");

}  // namespace cor_vault_qt
