#pragma once
// The "Preview Options" dialog for media the built-in player cannot stream,
// and the chooser of an outside player.
#include <QString>

class QDialog;

namespace crv::preview {

// Builds the dialog; `choice` receives "download", "external", "change" or
// stays "cancel". The caller runs it (exec) and deletes it.
QDialog* make_media_choice_dialog(const QString& name, const QString& external_label, QString* choice);
// Lets the person pick a program or a .desktop entry; the empty text when cancelled.
QString choose_player_path();

}  // namespace crv::preview
