/*
 * Builds a modal dialog with a picture, two lines of text and a column of buttons, and reports the
 * pick through a string owned by the caller. The string starts as "cancel" and a click overwrites
 * it before the dialog closes, so the caller reads it once exec returns. A separate function asks
 * for the player's path with a file dialog.
 */
#include "preview/media_choice_dialog.h"

#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace crv::preview {
namespace {

// The names after "#" match object names set on the widgets below; changing one side alone loses
// that style.
const char* const kStyle = R"(
QDialog { background: #f5f7fb; }
QLabel#titleLabel { color: #1b2430; font-size: 15px; font-weight: 700; }
QLabel#messageLabel { color: #657383; font-size: 12px; }
QPushButton { border: 1px solid #dce3ec; border-radius: 9px; padding: 9px 12px; margin: 1px 0; background: #ffffff;
              color: #1b2430; font-size: 13px; font-weight: 600; }
QPushButton:hover { background: #eef6ff; border-color: #b8d9ff; }
QPushButton#primaryButton { background: #1677ff; border-color: #1677ff; color: #ffffff; }
QPushButton#primaryButton:hover { background: #2f86ff; }
QPushButton#cancelButton { color: #657383; }
)";

}  // namespace

QDialog* make_media_choice_dialog(const QString& name, const QString& external_label, QString* choice)
{
    *choice = QStringLiteral("cancel");
    auto* dialog = new QDialog();
    dialog->setWindowTitle("Preview Options");
    const QIcon icon(":/icons/resources/icon_large.png");
    dialog->setWindowIcon(icon);
    dialog->setModal(true);
    dialog->setFixedWidth(420);
    dialog->setStyleSheet(kStyle);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(22, 22, 22, 18);
    layout->setSpacing(12);
    // The dialog takes its size from the layout, so it grows when a long title wraps.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* picture = new QLabel(dialog);
    picture->setPixmap(icon.pixmap(54, 54));
    picture->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture);
    auto* title = new QLabel("\"" + name + "\" cannot be streamed by the built-in player.", dialog);
    title->setObjectName("titleLabel");
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    // A file name may hold markup characters; plain text shows them as they are.
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);
    auto* message = new QLabel("How would you like to play it?", dialog);
    message->setObjectName("messageLabel");
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);

    const struct {
        QString label, value, object;
    } buttons[] = {{"Download && Play", "download", "primaryButton"},  // "&&" shows one "&"
                   {QString(external_label).replace('&', "&&"), "external", ""},
                   {"Change Player...", "change", ""},
                   {"Cancel", "cancel", "cancelButton"}};
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.label, dialog);
        // Push buttons in a dialog are auto-default otherwise, and Enter could then start a choice
        // nobody clicked.
        button->setAutoDefault(false);
        if (!b.object.isEmpty())
            button->setObjectName(b.object);
        // The value is captured by copy because the array ends with this function, while `choice`
        // is kept as a pointer and must stay valid as long as the dialog can be clicked.
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, choice, value = b.value] {
            *choice = value;
            // Cancel accepts as well, so the dialog's result code does not tell the choices apart;
            // the string does.
            dialog->accept();
        });
        layout->addWidget(button);
    }
    return dialog;
}

QString choose_player_path()
{
    return QFileDialog::getOpenFileName(nullptr, "Choose a media player application", "/usr/share/applications",
                                        "Applications (*.desktop);;Programs (*)");
}

}  // namespace crv::preview
